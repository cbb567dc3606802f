#pragma once

#include <string_view>
#include <vector>

#include "common/lazy.h"
#include "common/on_blocking_pool.h"
#include "remote/http.h"
#include "remote/tls.h"
#include "remote/websocket.h"

namespace remote::utils {

inline constexpr std::string_view kUserAgent = "Pellum Desktop Client";

// The asynchronous client behind its one middleware, which tells remote::connectivity of every answer and
// every failure to connect.
class ConnectivityMiddleware {
 public:
  explicit ConnectivityMiddleware(http::Client next) : next_(next) {}

  common::Async<http::Result<http::Response>> send(http::Request request) const;

 private:
  http::Client next_;
};

// One of each for the whole process, so that connections are reused.
extern const common::Lazy<const http::BlockingClient> SYNC_CLIENT;
extern const common::Lazy<const ConnectivityMiddleware> ASYNC_CLIENT;
extern const common::Lazy<const http::WebSocketClient> WEBSOCKET_CLIENT;

// For a task: the client, built on the blocking pool at its first use, since the build reads the trusted
// certificates from the disk.
template <class T>
common::Async<const T*> built_off_workers(const common::Lazy<const T>& client) {
  if (!client.is_built()) co_await common::on_blocking_pool([&] { static_cast<void>(*client); });
  co_return &*client;
}

// From the data root's "certificates" folder, read once; all three clients trust them as roots.
extern const common::Lazy<const std::vector<tls::Certificate>> EXTRA_CERTIFICATES;
std::vector<tls::Certificate> load_extra_certificates();

}  // namespace remote::utils
