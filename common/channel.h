#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "common/async_condition.h"

namespace common {

// A bounded queue from many senders to one receiver.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Waits for room. False when the channel is closed.
  Async<bool> send(T value) {
    bool sent = false;
    auto settled = [&] {
      std::scoped_lock lock(mutex_);
      if (closed_) return true;
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
      return sent = true;
    };
    co_await room_.wait_until(settled);
    if (sent) filled_.notify_all();
    co_return sent;
  }

  // For the receiver's messages to itself, which go past the bound: nobody else would make room for them.
  void send_unbounded(T value) {
    {
      std::scoped_lock lock(mutex_);
      if (!closed_) items_.push_back(std::move(value));
    }
    filled_.notify_all();
  }

  // Nothing when the channel is closed.
  Async<std::optional<T>> receive() {
    std::optional<T> value;
    auto settled = [&] {
      std::scoped_lock lock(mutex_);
      if (items_.empty()) return closed_;
      value.emplace(std::move(items_.front()));
      items_.pop_front();
      return true;
    };
    co_await filled_.wait_until(settled);
    room_.notify_all();
    co_return value;
  }

  // Drops what is pending and fails every send from now on, the waiting ones too.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto dropped = std::exchange(items_, {});
    lock.unlock();
    room_.notify_all();
    filled_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  AsyncCondition room_;
  AsyncCondition filled_;
};

}  // namespace common
