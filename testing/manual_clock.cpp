/*
 * Keeps time as an atomic offset that moves only in `advance`, which wakes the sleepers; these
 * list their deadlines, so a test can wait for a task to sleep before it moves time.
 */
#include "testing/manual_clock.h"

#include "testing/eventually.h"

namespace fakes {

ManualClock& ManualClock::install() {
  // Never deleted, so tasks still running at exit keep a valid clock.
  static auto* clock = new ManualClock;
  common::set_clock(*clock);
  return *clock;
}

std::uint64_t ManualClock::unix_seconds() const {
  return kStart + std::chrono::floor<std::chrono::seconds>(elapsed_.load()).count();
}

common::Async<> ManualClock::sleep_until(common::Instant deadline) {
  const auto entry = deadlines_.lock()->insert(deadline);
  auto leave = [entry](ManualClock* clock) { clock->deadlines_.lock()->erase(entry); };
  // The deleter takes the deadline out even when the coroutine is destroyed in mid-sleep.
  const std::unique_ptr<ManualClock, decltype(leave)> sleeping(this, leave);
  auto due = [&] { return now() >= deadline; };
  co_await moved_.wait_until(due);
}

void ManualClock::advance(common::Duration duration) {
  for (auto seen = elapsed_.load(); !elapsed_.compare_exchange_weak(seen, seen + duration);) continue;
  moved_.notify_all();
}

bool ManualClock::has_sleeper(common::Duration remaining) const {
  return deadlines_.lock()->contains(now() + remaining);
}

bool ManualClock::await_sleeper(common::Duration remaining) const {
  return eventually([&] { return has_sleeper(remaining); });
}

}  // namespace fakes
