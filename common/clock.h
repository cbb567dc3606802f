#pragma once

#include <chrono>
#include <cstdint>

#include "common/async.h"

namespace common {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Every reading of the time and every sleep goes through this, so that tests can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  // Whole seconds since 1970; 0 for a system clock set earlier.
  virtual std::uint64_t unix_seconds() const = 0;
  virtual Async<> sleep_until(Instant deadline) = 0;

  std::uint64_t milliseconds_since(Instant start) const;
};

Clock& clock();

// The replacement must outlive everything that uses the clock.
void set_clock(Clock& replacement);

}  // namespace common
