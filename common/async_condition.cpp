/*
 * Suspends coroutines until the generation moves on from the value they saw. wait_for_change parks
 * a handler in waiters_; notify_all or cancel takes it out under the same mutex and calls it after
 * unlocking, so a waiter completes only once.
 */
#include "common/async_condition.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace common {

namespace asio = boost::asio;
using boost::system::error_code;

Async<> AsyncCondition::wait_for_change(std::uint64_t seen) {
  auto enlist = [this, seen](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    Waiter waiter = [handler = std::move(handler)](error_code error) mutable {
      auto executor = asio::get_associated_executor(handler);
      // Posted rather than called, so that the coroutine never resumes inside notify_all or
      // cancel.
      asio::post(executor, [handler = std::move(handler), error]() mutable { handler(error); });
    };
    std::unique_lock lock(mutex_);
    // Catches a notification that came between the caller's reading of the generation and this
    // lock: seen 4, now 5, so the wait ends at once.
    if (generation_ != seen) {
      lock.unlock();
      return waiter({});
    }
    const std::uint64_t id = next_id_++;
    if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type) { cancel(id); });
    waiters_.emplace(id, std::move(waiter));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(enlist, asio::use_awaitable);
}

void AsyncCondition::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  // Empty when notify_all took the waiter first; the abort then has nothing to do.
  auto entry = waiters_.extract(id);
  lock.unlock();
  if (entry) entry.mapped()(asio::error::operation_aborted);
}

void AsyncCondition::notify_all() {
  std::unique_lock lock(mutex_);
  ++generation_;
  auto woken = std::exchange(waiters_, {});
  lock.unlock();
  for (auto& [id, waiter] : woken) waiter({});
}

}  // namespace common
