#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "common/fatal.h"

// Process-wide values. Neither kind is ever destroyed: other threads may use them while the process exits.
namespace common {

// Built on first use. Unlike a function-local static, a build that failed is not tried again.
template <class T>
class Lazy {
  using Build = std::remove_const_t<T> (*)();

 public:
  explicit constexpr Lazy(Build build) : build_(build) {}

  T& operator*() const {
    if (T* value = value_.load(std::memory_order_acquire)) return *value;
    std::scoped_lock lock(mutex_);
    if (!attempted_) {
      attempted_ = true;
      value_.store(new T(build_()), std::memory_order_release);
    }
    if (!value_) fatal("a global is used whose initialisation failed earlier");
    return *value_;
  }
  T* operator->() const { return &**this; }

  bool is_built() const { return value_.load(std::memory_order_acquire) != nullptr; }

 private:
  Build build_;
  mutable std::mutex mutex_;
  mutable bool attempted_ = false;
  mutable std::atomic<T*> value_ = nullptr;
};

// Set once by set-up. Reading it earlier or setting it again is fatal with the given messages.
template <class T>
class OnceCell {
 public:
  constexpr OnceCell(const char* when_unset, const char* when_set_twice)
      : when_unset_(when_unset), when_set_twice_(when_set_twice) {}

  void set(std::unique_ptr<T> value) {
    T* empty = nullptr;
    if (!value_.compare_exchange_strong(empty, value.get())) fatal(when_set_twice_);
    static_cast<void>(value.release());
  }

  T& operator*() const {
    T* value = value_.load();
    if (!value) fatal(when_unset_);
    return *value;
  }
  T* operator->() const { return &**this; }

 private:
  const char* when_unset_;
  const char* when_set_twice_;
  std::atomic<T*> value_ = nullptr;
};

}  // namespace common
