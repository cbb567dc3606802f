/*
 * Exercises tasks, locks, channels, lazy values and the rules on which thread may wait. The tests
 * drive coroutines from their own thread with block_on, and use spawn where a task has to be
 * aborted, joined or left waiting. Small coroutines supply work that fails, sleeps or breaks a
 * rule. Breaches of the thread rules run in death tests, since a broken rule ends the process.
 */
#include "common/runtime.h"

#include <thread>

#include "common/async_mutex.h"
#include "common/channel.h"
#include "common/files.h"
#include "common/lazy.h"
#include "common/on_blocking_pool.h"
#include "common/rw_lock.h"
#include "common/thread_rules.h"
#include "testing/sandbox_test.h"

namespace common {
namespace {

using namespace std::chrono_literals;
using fakes::eventually;
using Runtime = fakes::SandboxTest;

// The co_return is not reached, but it makes this a coroutine, so the fatal error arises in the
// task that runs it and not in the caller.
Async<> fail() {
  fatal("broken");
  co_return;
}

// Counts itself for as long as its frame lives.
Async<> idle(std::shared_ptr<int> /*alive*/) { co_await sleep_for(1h); }

TEST_F(Runtime, FatalErrorRunsTheCrashHookAndEndsOnlyItsTask) {
  static std::string reported;
  set_crash_hook([](const FatalError& error) { reported = error.what(); });
  fatal_errors_expected = true;

  EXPECT_EQ(block_on(spawn(fail()).join()), TaskOutcome::Failed);
  EXPECT_EQ(reported, "broken");
  EXPECT_THAT(log.lines(), testing::ElementsAre("error: broken"));
  // A task spawned after the failure still finishes, so the runtime has outlived it.
  EXPECT_EQ(block_on(spawn(sleep_for(0s)).join()), TaskOutcome::Finished);
}

TEST_F(Runtime, JobsEndBeforeTheirAbortedOrFailedParent) {
  const auto alive = std::make_shared<int>();
  const auto jobs = [&](Async<> last) {
    std::vector<Async<>> list;
    for (int i = 0; i < 8; ++i) list.push_back(race(idle(alive), idle(alive)));
    list.push_back(std::move(last));
    return run_together(std::move(list), 9, blocking_pool());
  };
  // Repeated, so that the abort meets the jobs at every stage of their start.
  for (int round = 0; round < 200; ++round) {
    const Task parent = spawn(jobs(idle(alive)));
    parent.abort();
    parent.abort();
    ASSERT_EQ(block_on(parent.join()), TaskOutcome::Aborted);
    // Each idle frame holds its own copy of the pointer, up to 17 in a round, so a count of 1
    // right after the join proves that the frames are gone.
    ASSERT_EQ(alive.use_count(), 1);
  }
  EXPECT_EQ(fatal_message_of([&] { block_on(jobs(fail())); }), "broken");
  EXPECT_EQ(alive.use_count(), 1);
}

Async<> increment(AsyncMutex<int>& counter) {
  const auto guard = co_await counter.lock();
  // Read before the suspension and written back after it: without exclusion, several jobs would
  // read the same number and the total would fall short of 200.
  const int seen = *guard;
  co_await sleep_for(0s);
  *guard = seen + 1;
}

TEST_F(Runtime, AsyncMutexExcludesAcrossSuspension) {
  AsyncMutex<int> counter;
  std::vector<Async<>> jobs;
  for (int i = 0; i < 200; ++i) jobs.push_back(increment(counter));
  block_on(run_together(std::move(jobs), 200));
  EXPECT_EQ(*block_on(counter.lock()), 200);
}

TEST_F(Runtime, FullChannelHoldsSendersUntilThereIsRoomOrItCloses) {
  Channel<int> channel(1);
  ASSERT_TRUE(block_on(channel.send(1)));
  // The timed-out 99 must leave no trace: the receives below give 1 and then 2.
  EXPECT_EQ(block_on(with_timeout(1ms, channel.send(99))), std::nullopt);

  std::optional<bool> second, third;
  const Task waiting = spawn(detail::store(channel.send(2), second));
  EXPECT_EQ(block_on(channel.receive()), 1);
  block_on(waiting.join());
  EXPECT_EQ(second, true);

  // Goes in although 2 already fills the only place. Once 2 is taken, 3 still fills it, so the
  // send of 4 cannot get in and close refuses it. The receive after that gives nothing, not even
  // the 3.
  channel.send_unbounded(3);
  EXPECT_EQ(block_on(channel.receive()), 2);
  const Task refused = spawn(detail::store(channel.send(4), third));
  channel.close();
  block_on(refused.join());
  EXPECT_EQ(third, false);
  EXPECT_EQ(block_on(channel.receive()), std::nullopt);
}

// Takes its abort for an answer, as an I/O wait that reports it as an error does.
Async<int> answers_its_abort() {
  try {
    co_await sleep_for(1h);
  } catch (...) {
  }
  co_return 7;
}

Async<int> seven() { co_return 7; }

TEST_F(Runtime, TimedOutWorkGivesNothingEvenWhenItAnswersItsAbort) {
  // The aborted work still returns 7, which must not pass for a result given in time.
  EXPECT_EQ(block_on(with_timeout(1ms, answers_its_abort())), std::nullopt);
  EXPECT_EQ(block_on(with_timeout(1h, seven())), 7);
}

TEST_F(Runtime, FailedLazyValueIsNotBuiltAgain) {
  static int attempts = 0;
  // Static, so that the lambdas below can use it without a capture. The builder counts its runs,
  // and the second use reports the earlier failure instead of "attempt 2".
  static constinit Lazy<int> value{[]() -> int { fatal("attempt " + std::to_string(++attempts)); }};
  EXPECT_EQ(fatal_message_of([] { *value; }), "attempt 1");
  EXPECT_THAT(fatal_message_of([] { *value; }), testing::HasSubstr("failed earlier"));
}

class ThreadRules : public Runtime {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "the thread rules are checked only without NDEBUG";
#endif
    // The pools' threads are running: the child must start afresh instead of forking them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // A coroutine, so that the check runs on the thread that drives it and not where it is called.
  static Async<> wait_on_disk() {
    expect_may_block("a test's wait");
    co_return;
  }
  static Async<> touch_the_window() {
    expect_main_thread();
    co_return;
  }
};

TEST_F(ThreadRules, AWaitOnTheDiskStopsTheProcessOnAWorkerOnly) {
  expect_may_block("a test's wait");
  block_on(wait_on_disk(), blocking_pool());
  block_on(on_blocking_pool([] { expect_may_block("a test's wait"); }));
  EXPECT_DEATH(block_on(wait_on_disk()), "thread rule broken: a test's wait on a worker thread");
}

// The read declares itself: no caller has to remember the rule.
TEST_F(ThreadRules, AFileReadOnAWorkerStopsTheProcess) {
  const fs::path file = sandbox.path() / "state";
  ASSERT_TRUE(write_file(file, "saved"));
  const auto read_it = [&] { return read_file(file).value(); };
  EXPECT_EQ(read_it(), "saved");
  EXPECT_EQ(block_on(on_blocking_pool(read_it)), "saved");
  // The coroutine reaches its captures through the closure, which must therefore outlive it; a
  // named lambda does.
  const auto read_on_a_worker = [&]() -> Async<> {
    static_cast<void>(read_it());
    co_return;
  };
  EXPECT_DEATH(block_on(read_on_a_worker()), "thread rule broken: reading a file on a worker thread");
}

// A wait with no bound, such as a task waited for, stops the main thread too.
TEST_F(ThreadRules, ALongWaitStopsTheProcessOnAWorkerAndOnTheMainThread) {
  const auto wait_long = []() -> Async<> {
    expect_may_block_long("a test's long wait");
    co_return;
  };
  block_on(wait_long(), blocking_pool());
  EXPECT_DEATH(block_on(wait_long()), "thread rule broken: a test's long wait on a worker thread");
  const auto nested = []() -> Async<> {
    block_on(sleep_for(0s));
    co_return;
  };
  block_on(nested(), blocking_pool());
  EXPECT_DEATH(block_on(nested()), "thread rule broken: block_on, which waits for a task on a worker thread");
  // From here the test's own thread counts as the main one, where block_on is refused, so the
  // cases that need it to work come first.
  mark_this_thread(ThreadKind::Main);
  EXPECT_DEATH(block_on(sleep_for(0s)),
               "thread rule broken: block_on, which waits for a task on the main thread");
  EXPECT_DEATH(expect_may_block_long("a test's long wait"),
               "thread rule broken: a test's long wait on the main thread");
  expect_may_block("a test's short wait");
}

TEST_F(ThreadRules, TheWindowSystemsCallsStopTheProcessOffTheMainThread) {
  EXPECT_DEATH(expect_main_thread(), "thread rule broken: .*TestBody.* on a thread of its own");
  EXPECT_DEATH(block_on(touch_the_window(), blocking_pool()),
               "thread rule broken: .*touch_the_window.* on a thread of the blocking pool");
  mark_this_thread(ThreadKind::Main);
  expect_main_thread();
  // The test's own thread again, which may wait for the worker.
  mark_this_thread(ThreadKind::Other);
  EXPECT_DEATH(block_on(touch_the_window()), "thread rule broken: .*touch_the_window.* on a worker thread");
}

TEST(WriterPreferringLock, WaitingWriterHoldsBackNewReaders) {
  WriterPreferringLock lock;
  lock.lock_shared();
  std::jthread writer([&] { std::scoped_lock hold(lock); });
  // Shared locking succeeds until the writer is waiting, so each success is undone and tried
  // again.
  EXPECT_TRUE(eventually([&] {
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    return false;
  }));
  // Lets the writer in; otherwise the jthread's destructor would wait for it for ever.
  lock.unlock_shared();
}

}  // namespace
}  // namespace common
