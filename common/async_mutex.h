#pragma once

#include <atomic>
#include <memory>

#include "common/async_condition.h"
#include "common/guarded.h"

namespace common {

// A value behind the one kind of lock that may be held across a co_await.
template <class T>
class AsyncMutex {
  struct Unlock {
    void operator()(AsyncMutex* mutex) const {
      mutex->held_ = false;
      mutex->released_.notify_all();
    }
  };
  using Hold = std::unique_ptr<AsyncMutex, Unlock>;

 public:
  using Guard = Locked<T, Hold>;

  Async<Guard> lock() {
    auto acquired = [this] { return !held_.exchange(true); };
    co_await released_.wait_until(acquired);
    co_return Guard(value_, Hold(this));
  }

 private:
  std::atomic<bool> held_ = false;
  AsyncCondition released_;
  T value_{};
};

}  // namespace common
