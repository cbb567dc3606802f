#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "common/async.h"

namespace common {

// A condition variable for coroutines on any executor. Aborting a task ends its wait.
//
// The mutex and the channel are built on this rather than on Asio 1.81's concurrent_channel, which blocks
// senders for good after a cancelled receive and does not wake them when it is closed.
class AsyncCondition {
 public:
  // Returns once `ready` is true. Whoever makes it true calls notify_all afterwards.
  template <class Predicate>
  Async<> wait_until(Predicate ready) {
    for (;;) {
      const std::uint64_t seen = generation_;
      if (ready()) co_return;
      co_await wait_for_change(seen);
    }
  }

  void notify_all();

 private:
  using Waiter = std::move_only_function<void(boost::system::error_code)>;

  Async<> wait_for_change(std::uint64_t seen);
  void cancel(std::uint64_t id);

  std::mutex mutex_;
  std::atomic<std::uint64_t> generation_ = 0;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Waiter> waiters_;
};

}  // namespace common
