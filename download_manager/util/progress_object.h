#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/guarded.h"
#include "download_manager/signal.h"
#include "download_manager/util/rolling_progress_updates.h"

namespace download_manager::util::progress_object {

using Counter = std::atomic<std::uint64_t>;

// One unit of work's counter. Adding takes no lock.
class ProgressHandle {
 public:
  // At most every 250 ms this also starts an update of the speed and of the UI.
  void add(std::uint64_t bytes) const;
  // For work that was done earlier: counts as progress but not as speed.
  void skip(std::uint64_t bytes) const;
  void set(std::uint64_t value) const { *progress_ = value; }

 private:
  friend class ProgressObject;
  ProgressHandle(std::shared_ptr<Counter> progress, std::shared_ptr<ProgressObject> object)
      : progress_(std::move(progress)), progress_object_(std::move(object)) {}

  std::shared_ptr<Counter> progress_;
  std::shared_ptr<ProgressObject> progress_object_;
};

// The progress of a download, counted per unit of work. Lives in a shared_ptr.
class ProgressObject : public std::enable_shared_from_this<ProgressObject> {
 public:
  // With `skip_stats`, updates refresh the queue in the UI but report no speed.
  ProgressObject(SignalSender sender, bool skip_stats)
      : sender_(std::move(sender)), skip_stats_(skip_stats) {}

  void set_max(std::uint64_t max) { max_ = max; }
  // Replaces the counters; handles taken earlier no longer count.
  void set_size(std::size_t count);
  // Starts a new measurement from zero.
  void set_time_now();

  ProgressHandle get(std::size_t index);
  std::uint64_t sum() const;
  std::uint64_t get_max() const { return max_; }

 private:
  friend class ProgressHandle;
  using Counters = std::vector<Counter>;

  void update_if_due();
  static common::Async<> calculate_update(std::shared_ptr<ProgressObject> object,
                                          double elapsed_milliseconds);

  const SignalSender sender_;
  const bool skip_stats_;
  Counter max_ = 0;
  common::Guarded<std::shared_ptr<Counters>> progress_instances_{std::make_shared<Counters>()};
  // Each object has its own, since a sample divides this object's bytes by the time they took.
  std::atomic<common::Instant> last_update_time_ = common::clock().now();
  Counter bytes_last_update_ = 0;
  common::Guarded<rolling_progress_updates::RollingProgressWindow> rolling_;
};

}  // namespace download_manager::util::progress_object
