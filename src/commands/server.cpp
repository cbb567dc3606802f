/*
 * Connects the client to its server and signs the user in and out. A sign-in runs through the
 * browser, which is expected to come back with a handshake, or through a code, for which a
 * websocket waits until the server sends a token. Each code flow has an id, and leave_code_flow
 * tells whether that flow is still the current one, so an outdated flow neither reports nor signs
 * in. Commands that change the connection replace the app state first and then call
 * status_replaced.
 */
#include "src/commands/server.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "client/app_state.h"
#include "client/events.h"
#include "common/log.h"
#include "common/runtime.h"
#include "database/interface.h"
#include "edition/contacts_credential.h"
#include "edition/edition.h"
#include "remote/auth.h"
#include "remote/cache.h"
#include "remote/requests.h"
#include "remote/utils.h"
#include "src/connectivity.h"
#include "src/handshake.h"

namespace pellum_app_lib::commands {
namespace {

using namespace std::chrono_literals;
using client::app_state::AppStatus;
using client::app_state::SharedAppState;
using common::schema::field;
using common::schema::record;
using remote::RemoteAccessError;
using remote::Result;
using remote::Url;
namespace http = remote::http;

constexpr common::Logger logger{"pellum_app_lib::remote"};
constexpr common::Logger browser_logger{"utils::webbrowser_open"};
constexpr auto kCodeSignInLimit = 10min;

// One message of the code websocket. With type "token", `value` is the token for the handshake;
// with any other type it becomes the text of the error.
struct CodeWebsocketResponse {
  std::string type;
  std::string value;

  static constexpr auto describe() {
    using T = CodeWebsocketResponse;
    return record("CodeWebsocketResponse", field("type", &T::type), field("value", &T::value));
  }
};

// What the server says of itself; use_remote accepts it only if appName is "Pellum".
struct PellumHealthcheck {
  std::string appName;

  static constexpr auto describe() {
    return record("PellumHealthcheck", field("appName", &PellumHealthcheck::appName));
  }
};

Reply failure(const RemoteAccessError& error) { return std::unexpected(error.to_string()); }

// A page that the browser opens on our behalf: only the server's own.
bool is_server_page(const Url& page, const Url& base) {
  // The scheme is tested as well, so that only a web page is handed to the desktop. The origin
  // includes the port: the same host on another port is refused.
  return (page.scheme() == "http" || page.scheme() == "https") && page.origin() == base.origin();
}

// A browser that does not open is only logged, and the command that called still succeeds.
void open_in_browser(const AppHandle& app, const Url& page) {
  framework::Backend* desktop = app.backend();
  const auto opened = desktop ? desktop->open_url(page.str())
                              : std::expected<void, std::string>(std::unexpected("no desktop"));
  if (!opened) {
    browser_logger.warn("Could not open web browser to url {} with error {}", page.str(), opened.error());
  }
}

// A read that an abort cuts short comes back as an error like any other; the abort must win, silently.
Async<> end_if_aborted() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    // Thrown and not returned as an error value, so the CO_TRY after the call cannot turn the
    // abort into a FetchErrorWS.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

void report(const AppHandle& app, const RemoteAccessError& error) {
  const std::string text = error.to_string();
  logger.warn("{}", text);
  if (!emit_auth_failed(app, text)) common::fatal("Failed to emit event auth/failed");
}

}  // namespace

Reply auth_initiate(const AppHandle& app) {
  const Result<Url> base = remote::base_url();
  if (!base) return failure(base.error());
  const Result<std::string> answer = remote::auth::initiate_auth("callback");
  if (!answer) return failure(answer.error());
  // The answer is resolved against the base, and may therefore be a path or a full address; the
  // check below covers both.
  const auto page = base->join(*answer);
  if (!page) return std::unexpected(page.error());
  if (!is_server_page(*page, *base)) {
    return failure(RemoteAccessError::UnparseableResponse{"its sign-in page is not on the server"});
  }
  logger.debug("opening web browser to continue authentication");
  // Must come before the browser opens, since the handshake may arrive as soon as the page is
  // there.
  sign_in::expect_browser_handshake(app);
  open_in_browser(app, *page);
  return "null";
}

// Replies with the code at once, while the flow goes on in its own task. That task outlives this
// call, so its lambda holds copies. A flow already under way is replaced.
Reply auth_initiate_code(const AppHandle& app) {
  Result<Url> base = remote::base_url();
  if (!base) return failure(base.error());
  Result<std::string> code = remote::auth::initiate_auth("code");
  if (!code) return failure(code.error());
  // The code stays off the console and the log: whoever reads it can finish the sign-in.
  sign_in::replace_code_flow(app, [app, code = *code, base = *base](std::uint64_t id) {
    return code_sign_in_task(app, code, base, id);
  });
  return common::json::write(*code);
}

// Puts the time limit around the websocket flow and is the one place that reports its failure.
Async<> code_sign_in_task(AppHandle app, std::string code, Url base, std::uint64_t flow_id) {
  auto flow = code_websocket_flow(app, std::move(code), std::move(base), flow_id);
  auto limited = common::with_timeout(kCodeSignInLimit, std::move(flow));
  // Empty when the limit ran out, otherwise the flow's own result: an error to report, or success,
  // which needs no word here.
  const auto ended = co_await std::move(limited);
  // Not when the flow has handed over to its handshake, nor when a new flow or a sign-out has ended it.
  if (!sign_in::leave_code_flow(app, flow_id)) co_return;
  if (!ended) {
    report(app, RemoteAccessError::HandshakeFailed{"the sign-in code has expired"});
  } else if (!*ended) {
    report(app, ended->error());
  }
}

Async<Result<>> code_websocket_flow(AppHandle app, std::string code, Url base, std::uint64_t flow_id) {
  using WS = RemoteAccessError::FetchErrorWS;
  CO_TRY(const Url url, remote::join_segments(base, {"/api/v1/client/auth/code/ws"}));
  // The code itself is the authorization, as there are no credentials before the sign-in.
  http::Headers headers{{"Authorization", std::move(code)}};
  const auto* client = co_await remote::utils::built_off_workers(remote::utils::WEBSOCKET_CLIENT);
  auto connecting = client->connect(url, std::move(headers));
  auto connected = co_await std::move(connecting);
  // Asked before the error is wrapped: an abort ends the coroutine here, a real failure goes on to
  // CO_TRY.
  if (!connected) co_await end_if_aborted();
  CO_TRY(const auto socket, remote::wrap<WS>(std::move(connected)));
  for (;;) {
    auto read = co_await socket->read();
    if (!read) co_await end_if_aborted();
    CO_TRY(const auto message, remote::wrap<WS>(std::move(read)));
    // A read that succeeds without a message means that the socket closed before a token came.
    if (!message)
      co_return std::unexpected(RemoteAccessError::HandshakeFailed{"Failed to connect to websocket"});
    // Messages that are not text are skipped, and the wait goes on.
    if (!message->is_text) continue;
    auto response = common::json::read<CodeWebsocketResponse>(message->data);
    if (!response)
      co_return std::unexpected(RemoteAccessError::UnparseableResponse{std::move(response.error())});
    if (response->type != "token")
      co_return std::unexpected(RemoteAccessError::HandshakeFailed{response->value});
    // Leaving comes before the handshake: code_sign_in_task then finds the flow already left and
    // stays silent. If a newer flow or a sign-out came first, the token is dropped.
    if (!sign_in::leave_code_flow(app, flow_id)) co_return Result<>();
    // The handshake reports for itself, and no abort of this flow may cut it short.
    const common::Task handshake =
        common::spawn(auth_handshake(std::move(app), "handshake/" + response->value));
    co_await handshake.join();
    co_return Result<>();
  }
}

// Changes nothing until the server has identified itself, so each failure before that leaves the
// stored server and sign-in as they were.
Async<Reply> use_remote(AppHandle app) {
  logger.debug("connecting to default server");
  const auto edition = Url::parse(edition::EDITION_SERVER_URL());
  if (!edition) co_return std::unexpected(edition.error());
  const auto url = edition->join("/api/v1");
  if (!url) co_return std::unexpected(url.error());

  auto sending = remote::requests::send(http::Request::get(url->str()));
  auto response = co_await std::move(sending);
  if (!response) co_return failure(response.error());
  // A server error may still say what answers; a redirect that is not followed, or a status outside the
  // standard's, is no answer of the server's.
  const int status = response->status();
  // 503 / 100 is 5, so that answer goes on to be read as a health check; 304 gives 3 and is
  // refused here.
  if (!response->is_success() && status / 100 != 4 && status / 100 != 5)
    co_return failure(co_await remote::requests::read_refusal(*response));
  const auto health = co_await remote::requests::read_json<PellumHealthcheck>(*response);
  if (!health) co_return failure(health.error());
  if (health->appName != "Pellum") {
    logger.warn("default endpoint wasn't identified as Pellum");
    co_return failure(RemoteAccessError::InvalidEndpoint{});
  }

  // Address and credentials change in one step, so credentials of another server are not stored
  // beside the new address. They are kept only if the stored address parses to the same one.
  co_await database::interface::with_data_mut([&](database::Database& db) {
    const auto stored = Url::parse(db.base_url);
    if (!stored || stored->str() != edition->str()) db.auth.reset();
    db.base_url = edition->str();
  });
  // The state becomes SignedOut even if the stored credentials were kept.
  app.state<SharedAppState>().lock()->replace(AppStatus::SignedOut, std::nullopt);
  pellum_app_lib::connectivity::status_replaced();
  co_return "null";
}

// The outcome of the fetch goes into the app state and not into the reply, which is "null" even
// when the user could not be fetched. The state is locked only after the wait.
Async<Reply> retry_connect(AppHandle app) {
  auto fetching = remote::auth::fetch_user();
  auto [status, user] = co_await std::move(fetching);
  app.state<SharedAppState>().lock()->replace(status, std::move(user));
  pellum_app_lib::connectivity::status_replaced();
  co_return "null";
}

namespace {

// The signed-in user, or the one last seen when the client is offline or must sign in again.
std::optional<std::string> last_known_account(const AppHandle& app) {
  // The id is copied out, so the state is not locked while the cache is read.
  if (auto user = app.state<client::app_state::SharedAppState>().lock()->user()) return user->id;
  const auto cached = remote::cache::get_cached_object<client::app_state::User>("user");
  return cached ? std::optional(cached->id) : std::nullopt;
}

}  // namespace

// The account is looked up first, because replacing the state below removes the user it is taken
// from.
Reply sign_out(const AppHandle& app) {
  // No contacts token outlives the sign-out of its account, whatever the status; a broken store keeps it.
  if (const auto account = last_known_account(app)) {
    if (const auto entry = edition::contacts::contacts_credential_entry(*account))
      static_cast<void>(entry->remove());
  }
  database::interface::borrow_data_mut()->auth.reset();
  app.state<client::app_state::SharedAppState>().lock()->replace(client::app_state::AppStatus::SignedOut,
                                                                 std::nullopt);
  pellum_app_lib::connectivity::status_replaced();
  // Ends a sign-in still under way, which could otherwise sign the user in again afterwards.
  sign_in::forget_pending(app);
  // Sent last, so that a listener finds the credentials gone and the state already replaced.
  client::events::Table::emit_or_fatal<"auth/signedout">(app, nullptr);
  return "null";
}

}  // namespace pellum_app_lib::commands
