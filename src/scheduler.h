#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "common/async.h"

namespace pellum_app_lib::scheduler {

class BackgroundTask {
 public:
  virtual ~BackgroundTask() = default;

  // The ticks it wants between two runs; asked anew on every tick.
  virtual std::uint64_t interval() const = 0;
  virtual common::Async<std::expected<void, std::string>> run() = 0;
};

struct ScheduledTask {
  std::unique_ptr<BackgroundTask> task;
  // Ticks since the last run. It starts one short of the largest value, so the first tick makes any task due.
  std::uint64_t counter = UINT64_MAX - 1;
};

// Ticks at once and then every 60 seconds, for ever. Ticks that a long run held up all arrive after it.
common::Async<> run_on_ticks(std::vector<ScheduledTask> tasks);

}  // namespace pellum_app_lib::scheduler
