/*
 * Runs a real DownloadManager against scripted downloads and checks it from two sides: the calls
 * it makes on each FakeDownload, and the events it sends to a recording UI backend. The manager
 * works on its own while the test goes on, so calls are awaited through has_seen(), and events are
 * read after settle() has sent probes through the manager's channel. Its time limits run on a
 * manual clock, so no test waits for real seconds.
 */
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json_reader.h"
#include "download_manager/download_manager_frontend.h"
#include "download_manager/util/progress_object.h"
#include "testing/http_server.h"
#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"

namespace download_manager {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using common::Async;
using common::block_on;
using fakes::eventually;
using Strings = std::vector<std::string>;
using enum DownloadStatus;

// Downloads until the test gives it an outcome, and writes down what the manager does to it.
struct FakeDownload final : Downloadable {
  FakeDownload(std::string id, const SignalSender& sender) : id(std::move(id)), bytes(sender, false) {}

  Async<Result<bool>> download(const AppHandle&) override {
    state = Downloading;
    note("download");
    boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
    // The outcome is looked at before the flag, so one that is already set wins over a stop. The
    // lock lasts only for the condition, not across the wait, or end_with() could not get in.
    while (!*outcome.lock()) {
      if (flag.is_stopped() && !stubborn) co_return false;
      poll.expires_after(1ms);
      co_await poll.async_wait(boost::asio::use_awaitable);
    }
    // The outcome is not taken out: a download that is started again ends at once with the same
    // result.
    co_return **outcome.lock();
  }
  Result<bool> validate(const AppHandle&) override {
    state = Validating;
    // Counts down on each call: with 1, the first call finds 1 <= 0 false and reports invalid, the
    // second finds 0 <= 0 and accepts.
    return invalid_times-- <= 0;
  }
  void on_queued(const AppHandle&) override {
    state = Queued;
    note("queued");
  }
  void on_error(const AppHandle&, const ApplicationDownloadError&) override {
    state = Error;
    note("error");
  }
  Async<> on_complete(const AppHandle&) override {
    if (completing) co_await completing->pass();
    note("complete");
  }
  void on_cancelled(const AppHandle&) override { note("cancelled"); }

  std::string fmt() const override { return "FakeDownload"; }
  const ProgressObject& progress() const override { return bytes; }
  const ProgressObject& disk_progress() const override { return bytes; }
  DownloadThreadControl control_flag() const override { return flag; }
  DownloadStatus status() const override { return state; }
  DownloadableMetadata metadata() const override { return {id, "v"}; }

  void note(std::string call) { calls.lock()->push_back(std::move(call)); }
  void end_with(Result<bool> result) { outcome.lock()->emplace(std::move(result)); }
  // Waits for exactly this history.
  bool has_seen(const Strings& expected) const {
    return eventually([&] { return *calls.lock() == expected; });
  }

  const std::string id;
  ProgressObject bytes;
  DownloadThreadControl flag;
  std::atomic<DownloadStatus> state = Queued;
  std::atomic<bool> stubborn = false;
  std::atomic<int> invalid_times = 0;
  std::shared_ptr<fakes::Gate> completing;
  common::Guarded<std::optional<Result<bool>>> outcome;
  common::Guarded<Strings> calls;
};

struct QueueEntry {
  DownloadableMetadata meta;
  static constexpr auto describe() {
    return common::schema::record("QueueEntry", common::schema::field("meta", &QueueEntry::meta));
  }
};

class Manager : public fakes::SandboxTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(block_on(manager.ensure_terminated()), common::TaskOutcome::Finished);
    SandboxTest::TearDown();
  }

  std::shared_ptr<FakeDownload> queue(const std::string& id) {
    const auto download = std::make_shared<FakeDownload>(id, manager.command_sender());
    // True means that the manager could be reached, not that it took the download: a second one
    // with an id already in the queue gets true as well.
    EXPECT_TRUE(block_on(manager.queue_download(download)));
    return download;
  }

  void send(DownloadManagerSignal signal) {
    block_on(send_download_signal(manager.command_sender(), std::move(signal)));
  }

  // Returns once the manager has handled what was sent so far, and what that made it send to itself.
  void settle() {
    // The first probe is handled after the signals sent before it, the second after those that
    // handling them produced. Each probe has its own number as speed, so the event of an earlier
    // one cannot be taken for it.
    for (int round = 0; round < 2; ++round) {
      send(signal::UpdateUIStats{++probes, 0});
      ASSERT_TRUE(eventually([&] {
        return !ui->events(fmt::format(R"(update_stats {{"speed":{},"time":0}})", probes)).empty();
      }));
    }
  }

  // The statuses announced since the last call.
  std::string statuses() {
    settle();
    constexpr std::string_view kEvent = "update_download_manager_status ";
    std::string names;
    const Strings events = ui->events(kEvent);
    // The list holds the whole history, so statuses_seen marks where the last call stopped. After
    // the event name comes a JSON string, which is read to drop its quotes.
    for (; statuses_seen < events.size(); ++statuses_seen) {
      names += (names.empty() ? "" : " ") +
               common::json::read<std::string>(events[statuses_seen].substr(kEvent.size())).value();
    }
    return names;
  }

  // The ids in the last update_queue.
  std::string order() {
    settle();
    const std::string event = ui->events("update_queue").back();
    const auto entries =
        common::json::read_member<std::vector<QueueEntry>>(event.substr(event.find(' ')), "queue");
    std::string ids;
    for (const QueueEntry& entry : entries.value().value()) ids += entry.meta.id;
    return ids;
  }

  // Declared before the manager because members are initialised in this order, and the manual
  // clock must be in place when the manager is built.
  fakes::ManualClock& clock = fakes::ManualClock::install();
  const std::shared_ptr<fakes::RecordingBackend> ui = std::make_shared<fakes::RecordingBackend>();
  const DownloadManager manager{framework::AppBuilder().build(ui)};
  std::uint64_t probes = 0;
  std::size_t statuses_seen = 0;
};

TEST_F(Manager, RunsDownloadsOneAtATimeAndOnlyOnce) {
  const auto a = queue("a"), b = queue("b"), duplicate = queue("a");
  for (int i = 0; i < 20; ++i) send(signal::Go());
  ASSERT_TRUE(a->has_seen({"queued", "download"}));
  EXPECT_EQ(order(), "ab");
  EXPECT_TRUE(b->has_seen({"queued"}));
  EXPECT_TRUE(duplicate->has_seen({}));

  // Set before a ends, since b starts right after. With its outcome already there, b downloads,
  // fails validation, downloads again and completes; the retry announces no status of its own,
  // which leaves two Downloading.
  b->invalid_times = 1;
  a->end_with(true);
  b->end_with(true);
  EXPECT_TRUE(a->has_seen({"queued", "download", "complete"}));
  EXPECT_TRUE(b->has_seen({"queued", "download", "download", "complete"}));
  EXPECT_TRUE(eventually([&] { return order().empty(); }));
  EXPECT_EQ(statuses(), "Downloading Downloading");
}

TEST_F(Manager, QueueEventCarriesStatusAndProgress) {
  const auto a = queue("a");
  ASSERT_TRUE(a->has_seen({"queued", "download"}));
  send(signal::UpdateUIQueue());
  settle();
  EXPECT_EQ(
      ui->events("update_queue").back(),
      R"(update_queue {"queue":[{"meta":{"id":"a","version":"v","targetPlatform":"Windows","downloadType":"Game"},)"
      R"("status":"Downloading","dl_progress":null,"dl_current":0,"dl_max":0,"disk_progress":null,)"
      R"("disk_current":0,"disk_max":0}]})");
}

TEST_F(Manager, PauseRequeuesTheRunningDownloadAndResumeRestartsIt) {
  block_on(manager.pause_downloads());
  block_on(manager.resume_downloads());
  EXPECT_EQ(statuses(), "");

  const auto a = queue("a");
  block_on(manager.pause_downloads());
  block_on(manager.pause_downloads());
  EXPECT_EQ(statuses(), "Downloading Paused");
  EXPECT_TRUE(a->has_seen({"queued", "download", "queued"}));
  block_on(manager.resume_downloads());
  EXPECT_TRUE(a->has_seen({"queued", "download", "queued", "download"}));
  EXPECT_EQ(statuses(), "Downloading");
}

TEST_F(Manager, DownloadThatIgnoresAPauseIsAbortedAfterFourSeconds) {
  const auto a = queue("a");
  a->stubborn = true;
  block_on(manager.pause_downloads());
  // The manager must already be waiting when the clock moves; a wait that began after the step
  // would not come due.
  ASSERT_TRUE(clock.await_sleeper(4s));
  EXPECT_TRUE(a->has_seen({"queued", "download"}));
  clock.advance(4s);
  EXPECT_TRUE(a->has_seen({"queued", "download", "queued"}));
}

TEST_F(Manager, DownloadThatCompletesDuringAPauseIsNotQueuedAgain) {
  const auto a = queue("a"), b = queue("b");
  ASSERT_EQ(order(), "ab");
  a->completing = std::make_shared<fakes::Gate>();
  a->end_with(true);
  // Holds a inside on_complete while the rearrangement makes the manager pause it. The gate opens
  // during the four-second wait and the clock stands still, so a finishes by itself and must not
  // go back into the queue.
  ASSERT_TRUE(eventually([&] { return a->completing->arrivals() == 1; }));
  block_on(manager.rearrange(0, 1));
  ASSERT_TRUE(clock.await_sleeper(4s));
  a->completing->open();

  EXPECT_TRUE(eventually([&] { return order() == "b"; }));
  EXPECT_TRUE(a->has_seen({"queued", "download", "complete"}));
  EXPECT_TRUE(b->has_seen({"queued", "download"}));
}

TEST_F(Manager, CancelRemovesADownloadAndTheNextStarts) {
  const auto a = queue("a"), b = queue("b"), c = queue("c");
  EXPECT_EQ(statuses(), "Downloading");
  // Only the id counts: b was queued with version v.
  block_on(manager.cancel({"b", "any version"}));
  block_on(manager.cancel({"unknown"}));
  EXPECT_EQ(order(), "ac");
  EXPECT_EQ(statuses(), "");
  EXPECT_TRUE(b->has_seen({"queued", "cancelled"}));

  block_on(manager.cancel({"a"}));
  EXPECT_EQ(statuses(), "Paused Paused Empty Downloading");
  EXPECT_EQ(order(), "c");
  EXPECT_TRUE(a->has_seen({"queued", "download", "cancelled"}));
  EXPECT_TRUE(c->has_seen({"queued", "download"}));
}

TEST_F(Manager, ErrorRemovesOnlyTheDownloadThatItNames) {
  const auto a = queue("a"), b = queue("b");
  a->end_with(std::unexpected(ApplicationDownloadError::Checksum{}));
  // Waits for b first, because a's failure is reported by its own task and settle() covers only
  // signals already sent.
  EXPECT_TRUE(b->has_seen({"queued", "download"}));
  EXPECT_TRUE(a->has_seen({"queued", "download", "error"}));
  EXPECT_EQ(statuses(), "Downloading Paused Error Downloading");

  // Late signals about a, which has left the queue, must not touch b, which is now running.
  send(signal::Error{{"a"}, ApplicationDownloadError::Checksum{}});
  send(signal::Completed{{"a"}});
  EXPECT_EQ(order(), "b");
  EXPECT_EQ(statuses(), "");
  EXPECT_TRUE(b->has_seen({"queued", "download"}));
}

TEST_F(Manager, ReorderingPausesOnlyWhenTheFrontChanges) {
  const auto a = queue("a"), b = queue("b"), c = queue("c");
  EXPECT_EQ(statuses(), "Downloading");
  // Each row starts from the order the last one left. An entry is taken out and put back, not
  // swapped: {0, 2} turns acb into cb and then cba, where a swap would give bca. With three
  // entries, index 3 is out of range and changes nothing.
  const struct {
    std::uint64_t from, to;
    std::string_view order, statuses;
  } moves[] = {
      {1, 1, "abc", ""},
      {0, 3, "abc", ""},
      {3, 0, "abc", ""},
      {1, 2, "acb", ""},
      {0, 2, "cba", "Paused Downloading"},
      {2, 0, "acb", "Paused Downloading"},
  };
  for (const auto& move : moves) {
    block_on(manager.rearrange(move.from, move.to));
    EXPECT_EQ(order(), move.order);
    EXPECT_EQ(statuses(), move.statuses);
  }
  EXPECT_TRUE(a->has_seen({"queued", "download", "queued", "download"}));
  EXPECT_TRUE(c->has_seen({"queued", "download", "queued"}));
}

TEST_F(Manager, FullChannelDoesNotBlockTheManagersOwnSignals) {
  const auto a = queue("a"), b = queue("b");
  a->stubborn = true;
  block_on(manager.cancel({"a"}));
  ASSERT_TRUE(clock.await_sleeper(4s));
  // One more than the channel's capacity, sent past its limit while the manager waits for a. Once
  // a stops, b must start although the channel is full: the manager may not wait for room that it
  // has to make itself.
  for (std::size_t i = 0; i < kSignalCapacity + 1; ++i)
    manager.command_sender()->send_unbounded(signal::UpdateUIQueue());
  a->stubborn = false;
  EXPECT_TRUE(b->has_seen({"queued", "download"}));
}

TEST_F(Manager, FinishStopsTheDownloadAndLaterSendsFail) {
  const auto a = queue("a");
  EXPECT_EQ(block_on(manager.ensure_terminated()), common::TaskOutcome::Finished);
  EXPECT_TRUE(a->flag.is_stopped());
  EXPECT_FALSE(block_on(manager.queue_download(a)));
  EXPECT_EQ(fatal_message_of([&] { block_on(manager.pause_downloads()); }),
            "Failed to send signal signal to the download manager");
}

}  // namespace
}  // namespace download_manager
