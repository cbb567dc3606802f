#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace common {

// Access to a value for as long as `Lock` is held.
template <class T, class Lock>
class Locked {
 public:
  Locked(T& value, Lock lock) : value_(&value), lock_(std::move(lock)) {}

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_;
  Lock lock_;
};

// A value that can only be reached through its mutex. Never hold the guard across a co_await.
template <class T>
class Guarded {
  template <class U>
  using GuardOf = Locked<U, std::unique_lock<std::mutex>>;

 public:
  using Guard = GuardOf<T>;

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(Guarded&& other) : value_(std::move(*other.lock())) {}

  Guard lock() { return {value_, std::unique_lock(mutex_)}; }
  GuardOf<const T> lock() const { return {value_, std::unique_lock(mutex_)}; }

  std::optional<Guard> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return std::nullopt;
    return Guard(value_, std::move(lock));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace common
