#include "edition/login.h"

#include <boost/json/serialize.hpp>

#include "common/on_blocking_pool.h"
#include "common/text.h"
#include "common/try.h"
#include "edition/contacts_credential.h"
#include "edition/contacts_text.h"
#include "edition/edition.h"
#include "remote/auth.h"
#include "remote/requests.h"
#include "remote/strict_http.h"

namespace edition::login {
namespace {

namespace json = boost::json;
using common::Async;
using remote::Url;
using namespace login_message;

constexpr std::string_view kSessionCookie = "pellum-token=";
constexpr std::string_view kAuthorizePrefix = "/client/authorize/";

using Outcome = std::expected<void, std::string>;

std::unexpected<std::string> failure(std::string_view message) {
  return std::unexpected(std::string(message));
}

bool is_printable(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool is_error_status(int status) { return status >= 400 && status <= 599; }

std::string_view credentials_rejected(std::string_view method) {
  return method == "sms" ? kWrongSmsCode : method == "qr" ? kWrongQrToken : kWrongPassword;
}

std::string_view status_failure(int status, std::string_view method) {
  switch (status) {
    case 400:
    case 401: return credentials_rejected(method);
    case 403: return kAccountBlocked;
    case 429: return kTooManyAttempts;
    default: return kAccountServiceDown;
  }
}

// The edition's server, and only when the client is connected to it: the device approval and the handshake
// token must not go to another server.
std::expected<Url, std::string> edition_server() {
  const auto edition = Url::parse(edition::EDITION_SERVER_URL());
  if (!edition) return failure(kInvalidServer);
  const auto stored = remote::base_url();
  if (!stored || stored->str() != edition->str()) return failure(kInvalidServer);
  return *edition;
}

// Through the shared client, which follows connectivity; never to where a redirect points.
remote::http::Request request_to(std::string method, const Url& url, remote::http::Headers headers) {
  remote::http::Request request{std::move(method), url.str(), std::move(headers)};
  request.follow_redirects = false;
  return request;
}

Async<remote::Result<remote::http::Response>> send(remote::http::Request request) {
  auto sending = remote::requests::send(std::move(request));
  co_return co_await std::move(sending);
}

Async<std::optional<std::string>> body_text(remote::http::Response& response) {
  auto reading = response.bytes();
  auto body = co_await std::move(reading);
  if (!body) co_return std::nullopt;
  co_return std::move(*body);
}

}  // namespace

std::optional<std::string> find_session_cookie(const common::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (common::to_ascii_lower(name) != "set-cookie" || !is_printable(value)) continue;
    const std::string_view cookie = std::string_view(value).substr(0, value.find(';'));
    if (cookie.starts_with(kSessionCookie)) return std::string(cookie);
  }
  return std::nullopt;
}

std::expected<Url, std::string> client_auth_url(const Url& edition_server) {
  auto url = edition_server.join("api/v1/client/auth");
  if (!url) return failure(kInvalidServer);
  return std::move(*url);
}

Async<std::expected<Approved, std::string>> approve_device(json::object body, std::string method) {
  CO_TRY(const Url edition, edition_server());
  const std::string origin = edition.origin();

  // The sign-in.
  body["method"] = method;
  body["contactsSession"] = true;
  const auto sign_in_url = edition.join("api/v1/auth/signin/" + std::string(kProvider));
  if (!sign_in_url) co_return failure(kInvalidServer);
  auto sign_in = request_to("POST", *sign_in_url, {{"Origin", origin}, {"Content-Type", "application/json"}});
  sign_in.body = contacts::write_sorted(body);
  auto signing_in = send(std::move(sign_in));
  auto answer = co_await std::move(signing_in);
  if (!answer) co_return failure(kAccountUnreachable);
  if (answer->status() != 200) co_return failure(status_failure(answer->status(), method));
  const std::optional<std::string> cookie = find_session_cookie(answer->headers());
  if (!cookie) co_return failure(kNoSession);
  auto reading = body_text(*answer);
  const std::optional<std::string> sign_in_body = co_await std::move(reading);
  const auto signed_in = contacts::parse_json(sign_in_body);
  if (!signed_in) co_return failure(kInvalidSignInAnswer);
  const json::value* result = contacts::member(*signed_in, "result");
  if (!result || *result != json::value("signin")) co_return failure(kNeedsVerification);

  // The device request, on the stored server (the edition's, as checked above).
  auto initiating = common::on_blocking_pool<remote::Result<std::string>>(
      [] { return remote::auth::initiate_auth("callback"); });
  const auto initiated = co_await std::move(initiating);
  if (!initiated) co_return failure(kDeviceAuthFailed);
  if (!initiated->starts_with(kAuthorizePrefix)) co_return failure(kInvalidDeviceAnswer);
  const std::string request_id = initiated->substr(kAuthorizePrefix.size());

  // Its lookup and approval, as the signed-in browser would.
  CO_TRY(Url lookup_url, client_auth_url(edition));
  lookup_url.append_query({{"id", request_id}});
  auto looking_up = send(request_to("GET", lookup_url, {{"Cookie", *cookie}}));
  const auto looked_up = co_await std::move(looking_up);
  if (!looked_up) co_return failure(kDeviceUnreachable);
  if (is_error_status(looked_up->status())) co_return failure(kDeviceLinkFailed);

  const auto callback_url = edition.join("api/v1/client/auth/callback");
  if (!callback_url) co_return failure(kInvalidServer);
  auto approval = request_to("POST", *callback_url,
                             {{"Cookie", *cookie}, {"Origin", origin}, {"Content-Type", "application/json"}});
  approval.body = contacts::write_sorted({{"id", request_id}});
  auto approving = send(std::move(approval));
  auto approved = co_await std::move(approving);
  if (!approved) co_return failure(kDeviceUnreachable);
  if (is_error_status(approved->status())) co_return failure(kDeviceAuthFailed);
  auto reading_approval = body_text(*approved);
  const std::optional<std::string> approval_body = co_await std::move(reading_approval);
  const auto grant = contacts::parse_json(approval_body);
  const json::value* token = grant ? contacts::member(*grant, "token") : nullptr;
  if (!token || !token->is_string()) co_return failure(kInvalidApproval);
  co_return Approved{std::string(token->get_string()), *signed_in};
}

std::expected<void, std::string> store_contacts(const framework::AppHandle& app, const Approved& approved) {
  const json::value& answer = approved.signed_in;
  const json::value* session = contacts::member(answer, "contactsSession");
  if (!session) return failure(kNoContactsSession);
  const json::value* owner = contacts::member(*session, "owner");
  if (!owner || !owner->is_string()) return failure(kInvalidOwner);
  const json::value* token = contacts::member(*session, "token");
  if (!token || !token->is_string()) return failure(kInvalidContactsToken);
  return contacts::store_contacts_session(app, owner->get_string(), token->get_string());
}

}  // namespace edition::login
