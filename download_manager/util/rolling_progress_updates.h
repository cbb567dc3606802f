#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

namespace download_manager::util::rolling_progress_updates {

// The last 1000 speed samples.
class RollingProgressWindow {
 public:
  // Stores the sample and returns the mean of the window.
  std::uint64_t update(std::uint64_t sample) {
    window_[current_++ % window_.size()] = sample;
    return std::reduce(window_.begin(), window_.end()) / std::min<std::uint64_t>(current_, window_.size());
  }

 private:
  std::array<std::uint64_t, 1000> window_{};
  std::uint64_t current_ = 0;
};

}  // namespace download_manager::util::rolling_progress_updates
