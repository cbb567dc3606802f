#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

#include "common/async.h"
#include "common/clock.h"

namespace common {

using Executor = boost::asio::any_io_executor;

// Holds the C library's allocator to two arenas for all the threads of the process. The first thing a program
// does, before it starts any thread.
void limit_allocator_arenas();
// Gives the system back the memory that the allocator holds free: what a large operation took stays with the
// process otherwise, split among the blocks still in use. For the end of an operation whose size the server
// sets, not for every call.
void return_freed_memory();

// The worker threads, one per core.
Executor worker_pool();
// For tasks that wait on the disk or keep a core busy, which the workers must not.
Executor blocking_pool();
// A new executor with one thread of its own, which lives until the runtime is shut down.
Executor dedicated_thread();

// Runs `work` on a new thread that nobody has to join. A fatal error ends only that thread.
void spawn_thread(std::function<void()> work);
// The same, for a caller that has a better answer than a fatal error to a thread that cannot be made.
std::expected<void, std::error_code> try_spawn_thread(std::function<void()> work);
// How many threads of spawn_thread have not ended yet.
int running_threads();

// Waits for the threads of spawn_thread, then stops every pool; unfinished tasks are left as they are.
// The last thing a process does before it exits.
void shutdown_runtime();

enum class TaskOutcome { Finished, Aborted, Failed };

// A handle to a running coroutine. Dropping the handle leaves the task running.
class Task {
 public:
  struct State;
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Makes the task's current or next wait throw, which unwinds it.
  void abort() const;
  bool ended() const;
  Async<TaskOutcome> join() const;

 private:
  std::shared_ptr<State> state_;
};

// Starts `work` on a strand of its own, never inside the caller, who may therefore hold locks.
Task spawn(Async<> work, const Executor& pool = worker_pool());

// Runs the jobs side by side until `how_many` have ended, then aborts the rest. No job outlives the call,
// even when the caller is aborted, so jobs may refer to the caller's variables. A job's fatal error ends
// the others and is thrown again here.
Async<> run_together(std::vector<Async<>> jobs, std::size_t how_many, Executor pool = worker_pool());

// Runs both until one has ended.
Async<> race(Async<> first, Async<> second, Executor pool = worker_pool());

Async<> sleep_for(Duration duration);

namespace detail {

void block_on(Async<> work, const Executor& pool);

template <class T>
Async<> store(Async<T> work, std::optional<T>& result) {
  auto value = co_await std::move(work);
  result.emplace(std::move(value));
}

inline Async<> sleep_then_mark(Duration duration, bool& slept) {
  co_await sleep_for(duration);
  slept = true;
}

}  // namespace detail

// Runs `work` on the workers, or on `pool`, and waits for its result. Not for the workers themselves.
template <class T>
T block_on(Async<T> work, const Executor& pool = worker_pool()) {
  if constexpr (std::is_void_v<T>) {
    detail::block_on(std::move(work), pool);
  } else {
    std::optional<T> result;
    detail::block_on(detail::store(std::move(work), result), pool);
    return std::move(*result);
  }
}

// The result of `work`, or nothing when it had to be aborted after `limit`.
template <class T>
Async<std::optional<T>> with_timeout(Duration limit, Async<T> work) {
  std::optional<T> result;
  bool expired = false;
  co_await race(detail::store(std::move(work), result), detail::sleep_then_mark(limit, expired));
  // Work whose waits report an abort as an error, rather than throw, still ends with a result.
  if (expired) result.reset();
  co_return result;
}

}  // namespace common
