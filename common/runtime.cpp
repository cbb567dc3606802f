#include "common/runtime.h"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <list>
#include <thread>

#include "common/async_condition.h"
#include "common/fatal.h"
#include "common/guarded.h"
#include "common/lazy.h"
#include "common/thread_rules.h"

namespace common {

namespace asio = boost::asio;

namespace {

// The entry of every task and thread: any exception but an abort counts as a fatal error.
TaskOutcome classify(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
    return TaskOutcome::Finished;
  } catch (const FatalError&) {
    // Reported where it was raised.
  } catch (const std::exception& other) {
    const auto* system = dynamic_cast<const boost::system::system_error*>(&other);
    if (system && system->code() == asio::error::operation_aborted) return TaskOutcome::Aborted;
    report_fatal(other.what());
  }
  return TaskOutcome::Failed;
}

void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    classify(std::current_exception());
  }
}

class Pool {
 public:
  Pool(unsigned size, ThreadKind kind) {
    while (threads_.size() < size) {
      threads_.emplace_back([this, kind] {
        mark_this_thread(kind);
        while (!context_.stopped()) run_guarded([this] { context_.run(); });
      });
    }
  }

  Executor executor() { return context_.get_executor(); }

  void stop() {
    context_.stop();
    threads_.clear();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{context_.get_executor()};
  std::vector<std::jthread> threads_;
};

struct Runtime {
  Guarded<std::list<Pool>> pools;
  std::atomic<int> loose_threads = 0;
};

constinit Lazy<Runtime> runtime{[] { return Runtime(); }};

Executor new_pool(unsigned size, ThreadKind kind) {
  return runtime->pools.lock()->emplace_back(size, kind).executor();
}

unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

constinit Lazy<Executor> workers{[] { return new_pool(cores(), ThreadKind::Worker); }};
constinit Lazy<Executor> blockers{[] { return new_pool(2 * cores(), ThreadKind::Blocking); }};

}  // namespace

void limit_allocator_arenas() {
  // By default a thread may get an arena of its own, up to eight per core, and what it frees stays in that
  // arena for the arena's later allocations. The pools pass a large answer's buffers from thread to thread,
  // so the arenas of some hundred threads each kept a share of every library refresh: twenty hard refreshes
  // of 3,000 games left over 200 MiB more. With two, what one refresh frees serves the next; small
  // allocations still come from each thread's own cache, off the arenas' locks.
  mallopt(M_ARENA_MAX, 2);
}

void return_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

Executor worker_pool() { return *workers; }
Executor blocking_pool() { return *blockers; }
Executor dedicated_thread() { return new_pool(1, ThreadKind::Other); }

std::expected<void, std::error_code> try_spawn_thread(std::function<void()> work) {
  const auto leave = [] {
    --runtime->loose_threads;
    runtime->loose_threads.notify_all();
  };
  ++runtime->loose_threads;
  try {
    std::thread([work = std::move(work), leave]() mutable {
      run_guarded(std::exchange(work, nullptr));
      leave();
    }).detach();
  } catch (const std::system_error& error) {
    leave();
    return std::unexpected(error.code());
  }
  return {};
}

void spawn_thread(std::function<void()> work) {
  if (const auto started = try_spawn_thread(std::move(work)); !started)
    fatal("failed to spawn thread: " + started.error().message());
}

int running_threads() { return runtime->loose_threads; }

void shutdown_runtime() {
  while (const int running = runtime->loose_threads) runtime->loose_threads.wait(running);
  // A task that is still running may make another pool, so the list is not locked while one is stopped.
  for (std::size_t index = 0; index < runtime->pools.lock()->size(); ++index) {
    Pool& pool = *std::next(runtime->pools.lock()->begin(), index);
    pool.stop();
  }
}

struct Task::State {
  explicit State(const Executor& pool) : strand(asio::make_strand(pool)) {}

  const Executor strand;
  asio::cancellation_signal abort;  // Used on the strand only.
  AsyncCondition changed;
  std::atomic<bool> ended = false;
  TaskOutcome outcome = TaskOutcome::Finished;
};

namespace {

using OnEnd = std::function<void(TaskOutcome, const std::exception_ptr&)>;

Task start(Async<> work, const Executor& pool, OnEnd on_end) {
  auto state = std::make_shared<Task::State>(pool);
  auto finish = [state, on_end = std::move(on_end)](std::exception_ptr error) {
    state->outcome = classify(error);
    state->ended = true;
    state->changed.notify_all();
    if (on_end) on_end(state->outcome, error);
  };
  asio::post(state->strand, [state, work = std::move(work), finish = std::move(finish)]() mutable {
    asio::co_spawn(state->strand, std::move(work),
                   asio::bind_cancellation_slot(state->abort.slot(), std::move(finish)));
  });
  return Task(state);
}

Async<TaskOutcome> wait_for_end(std::shared_ptr<Task::State> state) {
  auto ended = [&] { return state->ended.load(); };
  co_await state->changed.wait_until(ended);
  co_return state->outcome;
}

struct Group {
  std::atomic<std::size_t> ended = 0;
  Guarded<std::exception_ptr> failure;
  AsyncCondition changed;
};

}  // namespace

Task spawn(Async<> work, const Executor& pool) { return start(std::move(work), pool, nullptr); }

void Task::abort() const {
  asio::post(state_->strand, [state = state_] {
    if (!state->ended) state->abort.emit(asio::cancellation_type::terminal);
  });
}

bool Task::ended() const { return state_->ended; }

Async<TaskOutcome> Task::join() const { return wait_for_end(state_); }

Async<> run_together(std::vector<Async<>> jobs, std::size_t how_many, Executor pool) {
  const auto group = std::make_shared<Group>();
  const OnEnd on_end = [group](TaskOutcome outcome, const std::exception_ptr& error) {
    if (outcome == TaskOutcome::Failed) *group->failure.lock() = error;
    ++group->ended;
    group->changed.notify_all();
  };
  std::vector<Task> tasks;
  for (Async<>& job : jobs) tasks.push_back(start(std::move(job), pool, on_end));

  std::exception_ptr aborted;
  try {
    auto enough = [&] { return group->ended >= how_many || *group->failure.lock(); };
    co_await group->changed.wait_until(enough);
  } catch (const boost::system::system_error&) {
    aborted = std::current_exception();
  }
  for (const Task& task : tasks) task.abort();

  // This wait must not be cut short; an abort that arrives meanwhile takes effect after it.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto all = [&] { return group->ended == tasks.size(); };
  while (!all()) {
    try {
      co_await group->changed.wait_until(all);
    } catch (const boost::system::system_error&) {
      aborted = std::current_exception();
    }
  }
  co_await asio::this_coro::throw_if_cancelled(true);

  const std::exception_ptr failure = *group->failure.lock();
  if (failure || aborted) std::rethrow_exception(failure ? failure : aborted);
}

Async<> race(Async<> first, Async<> second, Executor pool) {
  std::vector<Async<>> jobs;
  jobs.push_back(std::move(first));
  jobs.push_back(std::move(second));
  return run_together(std::move(jobs), 1, std::move(pool));
}

Async<> sleep_for(Duration duration) { return clock().sleep_until(clock().now() + duration); }

void detail::block_on(Async<> work, const Executor& pool) {
  expect_may_block_long("block_on, which waits for a task");
  std::promise<std::exception_ptr> ended;
  auto outcome = ended.get_future();
  asio::co_spawn(asio::make_strand(pool), std::move(work),
                 [ended = std::move(ended)](std::exception_ptr error) mutable { ended.set_value(error); });
  if (auto error = outcome.get()) std::rethrow_exception(error);
}

}  // namespace common
