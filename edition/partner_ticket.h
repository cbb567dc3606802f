#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/schema.h"
#include "framework/app.h"
#include "process/error.h"
#include "process/partner_ticket.h"

// The ticket with which the partner game plays online: the edition's server issues it for the client (its
// signed Authorization) and the edition account (its session token, which is the contacts token).
namespace edition::partner_ticket {

namespace ticket_message {
inline constexpr std::string_view kNotEligible = "无法验证石阁联机资格，请确认已登录并已将游戏加入游戏库";
inline constexpr std::string_view kSessionExpired = "托凡登录状态已失效，请重新登录客户端";
}  // namespace ticket_message

struct Grant {
  std::string ticket;
  std::string name;

  static constexpr auto describe() {
    using common::schema::field;
    return common::schema::record("Grant", field("ticket", &Grant::ticket), field("name", &Grant::name));
  }
};

// The edition session token of the account signed in now, or the message of the step that failed.
std::expected<std::string, std::string> read_edition_session_token(const framework::AppHandle& app);

// Only from the stored server when it is the edition's own, so that the token goes nowhere else. Every
// failure is InvalidCommandArguments with one of the messages above, or one of signed_in_user_id's.
common::Async<std::expected<Grant, process::ProcessError>> fetch_partner_ticket(framework::AppHandle app,
                                                                                std::string game_id);

// What the launch asks for the partner game's ticket.
class EditionPartnerTicket final : public process::PartnerTicketSource {
 public:
  explicit EditionPartnerTicket(framework::AppHandle app) : app_(std::move(app)) {}
  common::Async<process::PartnerTicketResult> fetch(const std::string& game_id) override;

 private:
  framework::AppHandle app_;
};

}  // namespace edition::partner_ticket
