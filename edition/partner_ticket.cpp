#include "edition/partner_ticket.h"

#include "common/json_reader.h"
#include "common/on_blocking_pool.h"
#include "common/try.h"
#include "edition/contacts_credential.h"
#include "edition/edition.h"
#include "remote/auth.h"
#include "remote/http.h"
#include "remote/requests.h"
#include "remote/strict_http.h"

namespace edition::partner_ticket {
namespace {

using process::ProcessError;

std::unexpected<ProcessError> refused(std::string_view message) {
  return std::unexpected(process::invalid_arguments(std::string(message)));
}

// The edition's ticket endpoint, in the URL's normalised form.
std::optional<std::string> edition_ticket_url() {
  const auto base = remote::Url::parse(edition::EDITION_SERVER_URL());
  if (!base) return std::nullopt;
  const auto url = base->join("marlow-online/ticket");
  if (!url) return std::nullopt;
  return url->str();
}

// The ticket URL on the stored server, when that is the edition's.
std::optional<std::string> ticket_url() {
  const auto url = remote::generate_url({"/marlow-online/ticket"});
  if (!url) return std::nullopt;
  std::string text = url->str();
  while (text.ends_with('?')) text.pop_back();
  if (text != edition_ticket_url()) return std::nullopt;
  return text;
}

// The grant reaches the game as two environment variables, "NAME=value" each. Linux takes no NUL in one and
// at most 128 KiB, its name and closing NUL included.
bool fits_environment(std::string_view value) {
  constexpr std::size_t kMaxVariable = 128 << 10;
  constexpr std::size_t kLongestName = std::string_view("TOLVANE_MARLOW_SESSION").size();
  return value.find('\0') == value.npos && kLongestName + 1 + value.size() + 1 <= kMaxVariable;
}

}  // namespace

std::expected<std::string, std::string> read_edition_session_token(const framework::AppHandle& app) {
  TRY(const auto token, contacts::read_contacts_token(app));
  if (!token) return std::unexpected(std::string(ticket_message::kSessionExpired));
  return *token;
}

common::Async<std::expected<Grant, ProcessError>> fetch_partner_ticket(framework::AppHandle app,
                                                                       std::string game_id) {
  using ticket_message::kNotEligible;
  const std::optional<std::string> url = ticket_url();
  if (!url) co_return refused(kNotEligible);
  // The store may wait for the user to unlock it.
  const auto token = co_await common::on_blocking_pool([&] { return read_edition_session_token(app); });
  if (!token) co_return refused(token.error());
  const auto authorization = remote::auth::generate_authorization_header();
  if (!authorization) co_return refused(kNotEligible);

  remote::strict_http::Request request{
      .method = "POST",
      .url = *url,
      .headers = {{"Authorization", *authorization},
                  {"X-Marlow-Game", game_id},
                  {"X-Tolvane-Session", *token}},
  };
  auto sending = remote::strict_http::send(std::move(request));
  const auto answer = co_await std::move(sending);
  if (!answer || !remote::http::is_success_status(answer->status) || !answer->body)
    co_return refused(kNotEligible);
  auto grant = common::json::read<Grant>(*answer->body);
  if (!grant || !fits_environment(grant->ticket) || !fits_environment(grant->name))
    co_return refused(kNotEligible);
  co_return std::move(*grant);
}

common::Async<process::PartnerTicketResult> EditionPartnerTicket::fetch(const std::string& game_id) {
  auto fetching = fetch_partner_ticket(app_, game_id);
  auto grant = co_await std::move(fetching);
  if (!grant) co_return std::unexpected(grant.error().as<ProcessError::InvalidCommandArguments>()->message);
  co_return process::PartnerTicket{std::move(grant->ticket), std::move(grant->name)};
}

}  // namespace edition::partner_ticket
