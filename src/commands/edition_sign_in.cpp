/*
 * Signs the user in through a provider by password, SMS or QR code. Each command builds a request
 * body and passes it to provider_login, which gets the device approved, runs the handshake with
 * the approved token and then stores the contacts; a failed approval ends it before the handshake.
 */
#include "src/commands/edition_sign_in.h"

#include "common/on_blocking_pool.h"
#include "common/try.h"
#include "edition/contacts_text.h"
#include "edition/login.h"
#include "src/handshake.h"

namespace pellum_app_lib::commands {
namespace {

namespace json = boost::json;

}  // namespace

Async<std::expected<void, std::string>> provider_login(AppHandle app, json::object body, std::string method) {
  auto approving = edition::login::approve_device(std::move(body), std::move(method));
  CO_TRY(const edition::login::Approved approved, co_await std::move(approving));

  // The handshake reports its own outcome to the UI; a failed one shows in the contacts step.
  auto shaking = auth_handshake(app, "handshake/" + approved.token);
  // The handshake gets its own copy of the app, as the storing step below still needs one.
  co_await std::move(shaking);

  // The store may wait for the user to unlock it.
  co_return co_await common::on_blocking_pool([&] { return edition::login::store_contacts(app, approved); });
}

Async<Reply> login_password(AppHandle app, std::string username, std::string password,
                            std::optional<bool> sms) {
  // Only the username is trimmed; white space in a password is kept. A missing sms flag counts as
  // false and selects "password".
  json::object body{{"username", edition::contacts::trim_white_space(username)}, {"password", password}};
  auto signing_in = provider_login(std::move(app), std::move(body), sms.value_or(false) ? "sms" : "password");
  const auto outcome = co_await std::move(signing_in);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return "null";
}

Async<Reply> login_qr(AppHandle app, std::string login_token) {
  auto signing_in = provider_login(std::move(app), json::object{{"loginToken", login_token}}, "qr");
  const auto outcome = co_await std::move(signing_in);
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return "null";
}

}  // namespace pellum_app_lib::commands
