#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/async.h"

namespace process {

// What the partner game receives at launch.
struct PartnerTicket {
  std::string ticket;
  std::string name;
};

// The ticket, or the message that a failed launch replies.
using PartnerTicketResult = std::expected<PartnerTicket, std::string>;

// Where the launch gets the partner game's ticket from. Asked only for the partner game, before any lock.
class PartnerTicketSource {
 public:
  virtual ~PartnerTicketSource() = default;
  virtual common::Async<PartnerTicketResult> fetch(const std::string& game_id) = 0;
};

// The source of a build without the edition's account service.
class NoPartnerTicket final : public PartnerTicketSource {
 public:
  common::Async<PartnerTicketResult> fetch(const std::string&) override {
    co_return std::unexpected(std::string("not available"));
  }
};

}  // namespace process
