#pragma once

#include <atomic>
#include <set>

#include "common/async_condition.h"
#include "common/clock.h"
#include "common/guarded.h"

namespace fakes {

// A clock that stands still until a test moves it.
class ManualClock final : public common::Clock {
 public:
  static constexpr std::uint64_t kStart = 1'800'000'000;

  // Makes it the clock of the process.
  static ManualClock& install();

  common::Instant now() const override { return common::Instant(elapsed_.load()); }
  std::uint64_t unix_seconds() const override;
  common::Async<> sleep_until(common::Instant deadline) override;

  void advance(common::Duration duration);
  // Whether some task sleeps with exactly `remaining` to go.
  bool has_sleeper(common::Duration remaining) const;
  // Waits until one does.
  [[nodiscard]] bool await_sleeper(common::Duration remaining) const;

 private:
  std::atomic<common::Duration> elapsed_{};
  common::AsyncCondition moved_;
  common::Guarded<std::multiset<common::Instant>> deadlines_;
};

}  // namespace fakes
