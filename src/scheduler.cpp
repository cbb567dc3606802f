/*
 * Drives the background tasks from one endless coroutine, awaiting them one after another, so a
 * slow task holds back those behind it.
 */
#include "src/scheduler.h"

#include "common/clock.h"
#include "common/log.h"

namespace pellum_app_lib::scheduler {

constexpr common::Logger logger{"pellum_app_lib::scheduler"};
constexpr std::chrono::seconds kTick{60};

common::Async<> run_on_ticks(std::vector<ScheduledTask> tasks) {
  for (common::Instant tick = common::clock().now();; tick += kTick) {
    co_await common::clock().sleep_until(tick);
    for (ScheduledTask& entry : tasks) {
      // The first tick raises the counter to UINT64_MAX without wrapping, which reaches any
      // interval. After a run it restarts at 0, so an interval of 5 is due on the fifth tick.
      if (++entry.counter < entry.task->interval()) continue;
      const auto outcome = co_await entry.task->run();
      if (!outcome) logger.warn("background task returned error: {}", outcome.error());
      entry.counter = 0;
    }
  }
}

}  // namespace pellum_app_lib::scheduler
