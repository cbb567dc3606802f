/*
 * Turns a client id and token, from a deep link or pasted by the user, into stored credentials, a
 * web token and a fetched user. Both ways end in auth_handshake, which waits for its turn, runs
 * the steps in order and reports the outcome as events. Since the database is not held during
 * network waits, each later step first checks that the credentials it began with are still stored.
 * A second, short-lived lock guards the record of pending sign-ins, which decides whether a link
 * is acted on and which code flow is current.
 */
#include "src/handshake.h"

#include <optional>
#include <utility>
#include <vector>

#include "client/app_state.h"
#include "client/events.h"
#include "common/async_mutex.h"
#include "common/headers.h"
#include "common/log.h"
#include "common/runtime.h"
#include "database/interface.h"
#include "games/game.h"
#include "remote/auth.h"
#include "remote/cache.h"
#include "remote/requests.h"
#include "src/connectivity.h"

namespace pellum_app_lib {
namespace {

using namespace std::chrono_literals;
using client::app_state::SharedAppState;
using database::interface::with_data_mut;
using remote::RemoteAccessError;
using remote::Result;
namespace http = remote::http;
namespace requests = remote::requests;

constexpr common::Logger logger{"pellum_app_lib"};
constexpr auto kBrowserSignInWindow = 15min;
// Handshakes take turns, so an exchange with a server that stalls must not keep the next waiting for long.
// Each exchange has the limit to itself: answers that are slow but come make no stall.
constexpr auto kExchangeLimit = 60s;

// Ids count up from 1 and are not reset when a flow ends, so a replaced flow's id does not match a
// later one.
struct Pending {
  std::optional<common::Instant> browser_since;
  std::uint64_t last_flow_id = 0;
  std::optional<std::pair<std::uint64_t, common::Task>> code_flow;
};

// Stored credentials and the web token must come from the same handshake.
struct Serial {};

// What the sign-ins of one application share, in its managed state.
struct SignIns {
  // Locked for short steps without a wait, unlike the handshake lock, which is held across network
  // requests. Links can thus be checked while a handshake runs.
  common::Guarded<Pending> pending;
  common::AsyncMutex<Serial> handshakes;
};

// Creates the shared state on first use, so no set-up call is needed.
SignIns& sign_ins(const AppHandle& app) {
  if (!app.manages<SignIns>()) app.manage<SignIns>();
  return app.state<SignIns>();
}

std::unexpected<RemoteAccessError> handshake_failed(std::string why) {
  return std::unexpected(RemoteAccessError(RemoteAccessError::HandshakeFailed{std::move(why)}));
}

// An exchange that runs out of time becomes a HandshakeFailed error and is reported like other
// failures. As each call has its own limit, a handshake answered after 50 seconds and a web token
// after another 50 both pass.
template <class T>
Async<Result<T>> answered_in_time(Async<Result<T>> exchange) {
  auto waiting = common::with_timeout(kExchangeLimit, std::move(exchange));
  std::optional<Result<T>> ended = co_await std::move(waiting);
  if (!ended) co_return handshake_failed("operation timed out");
  co_return std::move(*ended);
}

// Keeps empty pieces: "/id/token" gives "", "id" and "token", and empty text gives one empty
// piece. At the last piece `end` is npos, and substr clamps the length to what is left.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;; ++start) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == text.npos) return pieces;
    start = end;
  }
}

// Url lower-cases every host, as a browser does for web URLs; the host of our own scheme counts as written.
bool is_handshake_link(std::string_view link, const remote::Url& url) {
  if (url.host() != "handshake") return false;
  std::string_view authority = link.substr(link.find("//") + 2);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // Without an "@", rfind gives npos, and adding 1 wraps to 0, so nothing is removed.
  // "user@handshake:80" is cut to "handshake:80" here, and the port is dropped below.
  authority.remove_prefix(authority.rfind('@') + 1);
  return authority.substr(0, authority.find(':')) == "handshake";
}

// The web token goes into Authorization headers of the server scheme.
bool is_usable_token(std::string_view token) { return !token.empty() && common::is_header_value(token); }

Async<Result<std::string>> request_web_token(const remote::Url& base) {
  CO_TRY(const remote::Url url, remote::join_segments(base, {"/api/v1/client/user/webtoken"}));
  http::Request request{.method = "POST", .url = url.str()};
  auto sending = requests::send_authenticated(std::move(request));
  CO_TRY(http::Response response, co_await std::move(sending));
  if (!response.is_success()) {
    RemoteAccessError refused = co_await requests::read_failure(response);
    co_return std::unexpected(std::move(refused));
  }
  auto body = co_await response.text();
  CO_TRY(std::string token, remote::wrap<RemoteAccessError::FetchErrorLegacy>(std::move(body)));
  // Checked before the token is returned, so one that cannot go into a header is never stored by
  // run_steps.
  if (!is_usable_token(token)) {
    co_return std::unexpected(
        RemoteAccessError::UnparseableResponse{"the web token is not a valid header value"});
  }
  co_return token;
}

Async<Result<HandshakeResponse>> exchange_handshake(remote::Url url, HandshakeRequest body) {
  auto sending = requests::send(http::Request::post_json(url.str(), common::json::write(body)));
  CO_TRY(http::Response response, co_await std::move(sending));
  logger.debug("handshake responsded with {}", response.status());
  if (!response.is_success()) {
    RemoteAccessError refused = co_await requests::read_failure(response);
    co_return std::unexpected(std::move(refused));
  }
  auto reading = requests::read_json<HandshakeResponse>(response);
  co_return co_await std::move(reading);
}

// A sign-out or a change of server may come in between the steps: their word stands.
bool holds(const database::Database& db, const database::DatabaseAuth& credentials) {
  // The web token is left out on purpose: `credentials` is made without one, while the stored
  // entry has gained it by the second check.
  return db.auth && db.auth->client_id == credentials.client_id &&
         db.auth->private_key == credentials.private_key;
}

std::unexpected<RemoteAccessError> signed_out_meanwhile() {
  return handshake_failed("the credentials were removed while signing in");
}

// Steps that can fail; what they stored stays stored.
Async<Result<>> run_steps(const AppHandle& app, const std::string& path) {
  const std::vector<std::string_view> pieces = split(path, '/');
  // A link's path "/id/token" and the pasted form "handshake/id/token" both give three pieces. A
  // missing or extra slash fails here, before a request is sent.
  if (pieces.size() != 3) co_return handshake_failed("failed to parse token");
  CO_TRY(const remote::Url base, remote::base_url());
  const HandshakeRequest body{std::string(pieces[1]), std::string(pieces[2])};
  CO_TRY(const remote::Url url, remote::join_segments(base, {"/api/v1/client/auth/handshake"}));

  auto exchanging = answered_in_time(exchange_handshake(url, body));
  CO_TRY(const HandshakeResponse issued, co_await std::move(exchanging));

  const database::DatabaseAuth credentials{issued.private_key, issued.certificate, issued.id, std::nullopt};
  // Stored before the web token is requested, because request_web_token is given no credentials of
  // its own. If a later step fails, they remain without a web token.
  co_await with_data_mut([&](database::Database& db) { db.auth = credentials; });

  auto requesting = answered_in_time(request_web_token(base));
  CO_TRY(std::string web_token, co_await std::move(requesting));
  // The check and the write share one mutable borrow, so a sign-out cannot fall between them and
  // have its removal undone.
  const bool kept = co_await with_data_mut([&](database::Database& db) {
    if (!holds(db, credentials)) return false;
    db.auth->web_token = std::move(web_token);
    return true;
  });
  if (!kept) co_return signed_out_meanwhile();

  auto fetching = remote::auth::fetch_user();
  auto [status, user] = co_await std::move(fetching);
  {
    // The AppState lock spans the check and the replacement. It is taken before the database is
    // borrowed, the same order as in the connectivity listener; keep it so, as opposite orders
    // could deadlock.
    const auto state = app.state<SharedAppState>().lock();
    if (!holds(*database::interface::borrow_data(), credentials)) co_return signed_out_meanwhile();
    state->replace(status, std::move(user));
    for (const std::string_view key : {games::kCollectionsCacheKey, games::kLibraryCacheKey}) {
      // The cached lists may belong to an earlier account. Failing to remove one does not fail the
      // sign-in.
      static_cast<void>(remote::cache::remove_cache_file(key));
    }
  }
  pellum_app_lib::connectivity::status_replaced();
  co_return Result<>();
}

}  // namespace

// Works on the payload alone, without application state. Every link must parse although only the
// first is used: a valid handshake link followed by a malformed one gives nullopt.
std::optional<std::string> deep_link_handshake_path(std::string_view payload) {
  const auto links = common::json::read<std::vector<std::string>>(payload);
  if (!links) return std::nullopt;
  std::vector<remote::Url> urls;
  for (const std::string& link : *links) {
    auto url = remote::Url::parse(link);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  logger.debug("handling pellum:// url");
  if (urls.empty()) {
    logger.warn("No value recieved from deep link. Is this a pellum server?");
    return std::nullopt;
  }
  if (!is_handshake_link(links->front(), urls.front())) return std::nullopt;
  return urls.front().path();
}

// The link is parsed before the pending check, so other links are dropped without the warning
// about a missing sign-in.
void handle_deep_link(const AppHandle& app, std::string_view payload) {
  std::optional<std::string> path = deep_link_handshake_path(payload);
  if (!path) return;
  // A link can come from any program or web page; only one that we asked for is taken.
  if (!sign_in::browser_handshake_expected(app)) {
    logger.warn("ignoring a handshake link: no browser sign-in is pending");
    return;
  }
  common::spawn(auth_handshake(app, std::move(*path)));
}

Async<> auth_handshake(AppHandle app, std::string path) {
  auto locking = sign_ins(app).handshakes.lock();
  // Held until this coroutine ends, so the closing event of one handshake is sent before the next
  // one's auth/processing.
  const auto one_at_a_time = co_await std::move(locking);
  client::events::Table::emit_or_fatal<"auth/processing">(app, nullptr);
  auto running = run_steps(app, path);
  const Result<> outcome = co_await std::move(running);
  if (!outcome) {
    const std::string text = outcome.error().to_string();
    logger.warn("error with authentication: {}", text);
    if (!emit_auth_failed(app, text)) common::fatal("Failed to emit event auth/failed");
    co_return;
  }
  // Reached only on success: after a failure the browser window and a running code flow stay, and
  // the user can try again.
  sign_in::forget_pending(app);
  client::events::Table::emit_or_fatal<"auth/finished">(app, nullptr);
}

std::expected<void, std::string> emit_auth_failed(const AppHandle& app, const std::string& text) {
  return client::events::Table::emit<"auth/failed">(app, text);
}

Async<Reply> manual_recieve_handshake(AppHandle app, std::string token) {
  // The prefix fills the first piece, which run_steps ignores: "abc/xyz" becomes
  // "handshake/abc/xyz". It skips the check for a pending browser sign-in, which only links go
  // through.
  auto handshake = auth_handshake(std::move(app), "handshake/" + token);
  co_await std::move(handshake);
  co_return "null";
}

namespace sign_in {

void expect_browser_handshake(const AppHandle& app) {
  // A repeated call restarts the full 15 minutes.
  sign_ins(app).pending.lock()->browser_since = common::clock().now();
}

bool browser_handshake_expected(const AppHandle& app) {
  // Copies the time, so the lock is released before the comparison. Asking does not use up the
  // window.
  const auto since = sign_ins(app).pending.lock()->browser_since;
  return since && common::clock().now() - *since < kBrowserSignInWindow;
}

// The lock is held until the new task is recorded. A flow that starts at once on another thread
// and calls leave_code_flow waits here and then finds its own id.
void replace_code_flow(const AppHandle& app, std::function<Async<>(std::uint64_t id)> flow) {
  const auto now = sign_ins(app).pending.lock();
  if (now->code_flow) now->code_flow->second.abort();
  const std::uint64_t id = ++now->last_flow_id;
  now->code_flow.emplace(id, common::spawn(flow(id)));
}

bool leave_code_flow(const AppHandle& app, std::uint64_t id) {
  const auto now = sign_ins(app).pending.lock();
  if (!now->code_flow || now->code_flow->first != id) return false;
  // With the entry gone, the forget_pending of a successful handshake cannot abort the very flow
  // that is running that handshake.
  now->code_flow.reset();
  return true;
}

// Clears both kinds of sign-in under one lock. A flow that is still running after its abort then
// gets false from leave_code_flow.
void forget_pending(const AppHandle& app) {
  const auto now = sign_ins(app).pending.lock();
  now->browser_since.reset();
  if (now->code_flow) now->code_flow->second.abort();
  now->code_flow.reset();
}

}  // namespace sign_in
}  // namespace pellum_app_lib
