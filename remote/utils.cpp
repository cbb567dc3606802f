/*
 * Builds the process's HTTP and WebSocket clients and loads the extra certificates they trust.
 * Each global is made at its first use: the first client to be built asks `roots_for` for a trust
 * store, which in turn reads the certificate folder. A bad certificate file is logged and skipped,
 * whereas a client that cannot be built ends in `common::fatal`. Requests on the asynchronous
 * client pass through `check_connectivity`, which reports the outcome.
 */
#include "remote/utils.h"

#include <fcntl.h>

#include "common/files.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/thread_rules.h"
#include "database/db.h"
#include "remote/connectivity.h"
#include "remote/http_engine.h"

namespace remote::utils {
namespace {

using namespace std::chrono_literals;
using common::Async;
using common::path_text;
namespace fs = std::filesystem;

constexpr common::Logger logger{"remote::utils"};

// Every failure is logged and gives an empty list, so one bad file does not keep the others from
// loading.
std::vector<tls::Certificate> load_certificate_file(const fs::path& path) {
  // Without O_NONBLOCK a named pipe in the folder would hang the start.
  auto file = common::File::open(path, O_RDONLY | O_NONBLOCK);
  // Opening a folder read-only succeeds on POSIX, so it is turned into an error here, before the
  // read.
  if (std::error_code ignored; fs::is_directory(path, ignored)) {
    file = std::unexpected(common::IoError::from(std::make_error_code(std::errc::is_a_directory)));
  }
  if (!file) {
    logger.warn("Failed to open file at {} with error {}", path_text(path), file.error().message);
    return {};
  }
  const auto pem = file->read_to_end();
  if (!pem) {
    logger.warn("Failed to read to end of certificate file {} with error {}", path_text(path),
                pem.error().message);
    return {};
  }
  auto certificates = tls::parse_pem_bundle(*pem);
  if (!certificates) {
    logger.warn("Invalid certificate file {} with error {}", path_text(path), certificates.error());
    return {};
  }
  logger.info("added {} certificate(s) from {}", certificates->size(), path_text(path.filename()));
  return std::move(*certificates);
}

template <class T>
T built(std::expected<T, std::string> outcome, std::string_view client) {
  // The dereference below relies on `fatal` not returning.
  if (!outcome) common::fatal(fmt::format("Failed to build {} client: {}", client, outcome.error()));
  return std::move(*outcome);
}

// Makes a new store on each call, since each client takes ownership of its own; the certificates
// behind them are loaded once.
tls::TrustStore roots_for(std::string_view client) {
  return built(tls::make_trust_store(*EXTRA_CERTIFICATES), client);
}

http::Client build_client(std::string_view name, common::Executor executor,
                          std::chrono::milliseconds connect_timeout) {
  return http::Client(*built(
      http::Engine::create({std::move(executor), std::string(kUserAgent), connect_timeout, roots_for(name)}),
      name));
}

http::BlockingClient build_sync_client() {
  return {build_client("synchronous", common::dedicated_thread(), 1500ms), 30s};
}

// The engine runs one handler at a time anyway. On a thread of its own, what the sockets report is handled
// where it was seen, rather than handed to another thread of a pool and waking it.
ConnectivityMiddleware build_async_client() {
  return ConnectivityMiddleware(build_client("asynchronous", common::dedicated_thread(), 10s));
}

http::WebSocketClient build_websocket_client() {
  return built(http::WebSocketClient::create(std::string(kUserAgent), roots_for("websocket")), "websocket");
}

Async<http::Result<http::Response>> check_connectivity(http::Request request, http::Client next) {
  // Copied first, because the request is moved into the send.
  std::string url = request.url;
  auto sending = next.send(std::move(request));
  auto outcome = co_await std::move(sending);
  // An answer of any status shows that the server was reached, and a failed connect that it was
  // not. Other errors prove neither and are not reported.
  if (outcome || outcome.error().is_connect()) connectivity::observe(url, outcome.has_value());
  co_return outcome;
}

}  // namespace

// constinit leaves no constructor to run at start-up, so these globals do not depend on the order
// in which source files are initialised.
constinit const common::Lazy<const std::vector<tls::Certificate>> EXTRA_CERTIFICATES{load_extra_certificates};
constinit const common::Lazy<const http::BlockingClient> SYNC_CLIENT{build_sync_client};
constinit const common::Lazy<const ConnectivityMiddleware> ASYNC_CLIENT{build_async_client};
constinit const common::Lazy<const http::WebSocketClient> WEBSOCKET_CLIENT{build_websocket_client};

std::vector<tls::Certificate> load_extra_certificates() {
  common::expect_may_block_long("walking a folder");
  std::vector<tls::Certificate> all;
  std::error_code error;
  // With an error_code the iterator does not throw. A missing folder gives an empty list, and an
  // error midway keeps what was loaded so far.
  for (fs::directory_iterator entry(*database::db::DATA_DIR / "certificates", error), end;
       !error && entry != end; entry.increment(error)) {
    std::ranges::move(load_certificate_file(entry->path()), std::back_inserter(all));
  }
  if (error) logger.debug("not loading certificates due to error: {}", common::IoError::from(error).message);
  return all;
}

Async<http::Result<http::Response>> ConnectivityMiddleware::send(http::Request request) const {
  // The coroutine takes the request and a copy of the client by value, so the task does not refer
  // back to this object.
  return check_connectivity(std::move(request), next_);
}

}  // namespace remote::utils
