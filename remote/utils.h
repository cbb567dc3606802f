#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/lazy.h"
#include "remote/http.h"
#include "remote/tls.h"
#include "remote/websocket.h"

namespace remote::utils {

inline constexpr std::string_view kUserAgent = "Pellum Desktop Client";

// The asynchronous client behind its one middleware, which follows whether the server can be reached.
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

// From the data root's "certificates" folder, read once; all three clients trust them as roots.
extern const common::Lazy<const std::vector<tls::Certificate>> EXTRA_CERTIFICATES;
std::vector<tls::Certificate> load_extra_certificates();

// The only senders of update_state, started for requests to the stored server's origin. Both do nothing until
// set-up has filled APP_HANDLE.
common::Async<> mark_offline();
// Leaves Offline: with credentials stored, for what a user fetch finds; without, for the status from before.
common::Async<> mark_online(std::string url);

}  // namespace remote::utils
