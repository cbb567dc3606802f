#pragma once

#include "src/scheduler.h"

namespace pellum_app_lib::updates {

struct GameUpdateTask;

// Sets update_available for each installed game that has updates enabled. It sends no event.
common::Async<std::expected<void, std::string>> check_for_updates(GameUpdateTask& task);

struct GameUpdateTask final : scheduler::BackgroundTask {
  bool retry_soon = false;  // The last run found nobody signed in.

  std::uint64_t interval() const override { return retry_soon ? 5 : 30; }
  common::Async<std::expected<void, std::string>> run() override { return check_for_updates(*this); }
};

}  // namespace pellum_app_lib::updates
