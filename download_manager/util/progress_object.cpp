/*
 * Counts a download's bytes in one atomic counter per unit of work and turns them into speed and
 * queue updates. An add() that comes at least 250 ms after the last sample starts a task that
 * compares the sum of the counters with a baseline, the sum at that sample. skip() and
 * set_time_now() move the baseline too, so that old bytes do not show up as speed.
 */
#include "download_manager/util/progress_object.h"

#include "common/fatal.h"
#include "common/runtime.h"

namespace download_manager::util::progress_object {
namespace {

constexpr std::chrono::milliseconds kUpdateInterval{250};

std::uint64_t saturating_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void ProgressHandle::add(std::uint64_t bytes) const {
  *progress_ += bytes;
  progress_object_->update_if_due();
}

void ProgressHandle::skip(std::uint64_t bytes) const {
  *progress_ += bytes;
  // Raising the baseline as well keeps these bytes out of the next difference.
  progress_object_->bytes_last_update_ += bytes;
}

void ProgressObject::set_size(std::size_t count) {
  *progress_instances_.lock() = std::make_shared<Counters>(count);
}

void ProgressObject::set_time_now() {
  last_update_time_ = common::clock().now();
  bytes_last_update_ = 0;
  *rolling_.lock() = {};
  const auto counters = progress_instances_.lock();
  for (Counter& counter : **counters) counter = 0;
}

ProgressHandle ProgressObject::get(std::size_t index) {
  const std::shared_ptr<Counters> counters = *progress_instances_.lock();
  if (index >= counters->size()) common::fatal("progress counter out of range");
  // The pointer aims at one counter but shares ownership of the whole vector, so a handle stays
  // usable after set_size() has put another vector in place.
  return {std::shared_ptr<Counter>(counters, &(*counters)[index]), shared_from_this()};
}

std::uint64_t ProgressObject::sum() const {
  const std::shared_ptr<Counters> counters = *progress_instances_.lock();
  return std::accumulate(counters->begin(), counters->end(), std::uint64_t{0});
}

void ProgressObject::update_if_due() {
  common::Instant last = last_update_time_;
  const common::Instant now = common::clock().now();
  // Only one of the jobs that find it due takes the sample; a second would see no bytes and halve the speed.
  if (now - last < kUpdateInterval || !last_update_time_.compare_exchange_strong(last, now)) return;
  common::spawn(
      calculate_update(shared_from_this(), std::chrono::duration<double, std::milli>(now - last).count()));
}

common::Async<> ProgressObject::calculate_update(std::shared_ptr<ProgressObject> object,
                                                 double elapsed_milliseconds) {
  const std::uint64_t bytes_now = object->sum();
  const std::uint64_t arrived =
      saturating_difference(bytes_now, object->bytes_last_update_.exchange(bytes_now));
  // Bytes per millisecond, cut to a whole number. The elapsed time is at least 250, so the
  // division has no zero to fear.
  const std::uint64_t speed =
      object->rolling_.lock()->update(static_cast<std::uint64_t>(arrived / elapsed_milliseconds));
  // Dividing the remaining bytes by 1000 and by bytes per millisecond gives seconds. A speed of 0
  // counts as 1, so 15,000,000 bytes left show as 15,000.
  const std::uint64_t remaining = saturating_difference(object->max_, bytes_now);

  // An update that is still under way when the client quits has nobody to tell, which is no error.
  const signal::UpdateUIStats stats{speed, remaining / 1000 / std::max<std::uint64_t>(speed, 1)};
  if (!object->skip_stats_) co_await object->sender_->send(stats);
  co_await object->sender_->send(signal::UpdateUIQueue());
}

}  // namespace download_manager::util::progress_object
