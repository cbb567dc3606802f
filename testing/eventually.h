#pragma once

#include <chrono>
#include <thread>

namespace fakes {

// Waits until `condition` holds. False after a deadline that only a failing test reaches.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace fakes
