/*
 * Checks the speed, remaining time and byte counts of ProgressObject on a manual clock, then the
 * averaging window and the texts of download errors. The test holds the channel to which updates
 * are sent, and takes the signals out in the order in which an update sends them: the stats, if
 * any, and then the queue refresh.
 */
#include "download_manager/util/progress_object.h"
#include "testing/sandbox_test.h"

namespace download_manager {
namespace {

using namespace std::chrono_literals;

class Progress : public fakes::SandboxTest {
 protected:
  std::shared_ptr<ProgressObject> start(bool skip_stats, std::uint64_t max) {
    const auto object = std::make_shared<ProgressObject>(channel, skip_stats);
    object->set_max(max);
    object->set_size(2);
    // Comes after set_size(), because it zeroes the counters that are there now and starts the
    // first 250 ms.
    object->set_time_now();
    return object;
  }

  DownloadManagerSignal next_signal() { return common::block_on(channel->receive()).value(); }

  // Speed and time of the next update.
  std::pair<std::uint64_t, std::uint64_t> next_stats() {
    const auto stats = std::get<signal::UpdateUIStats>(next_signal());
    EXPECT_TRUE(std::holds_alternative<signal::UpdateUIQueue>(next_signal()));
    return {stats.speed, stats.time};
  }

  fakes::ManualClock& clock = fakes::ManualClock::install();
  const SignalSender channel = std::make_shared<SignalChannel>(kSignalCapacity);
};

TEST_F(Progress, SpeedIsTheMeanOfSamplesTakenAtLeast250MillisecondsApart) {
  const auto progress = start(false, 15'000'000);
  progress->get(0).skip(3'000'000);
  clock.advance(249ms);
  progress->get(1).add(500'000);
  clock.advance(751ms);
  progress->get(1).add(1'500'000);
  // The add at 249 ms came too early for a sample, and the skipped bytes count as progress only:
  // 2,000,000 bytes in 1000 ms give 2000, and the 10,000,000 left take 10,000 / 2000 = 5 seconds.
  EXPECT_THAT(next_stats(), testing::Pair(2000, 5));

  clock.advance(250ms);
  progress->get(0).add(1'500'000);
  // 1,500,000 bytes in 250 ms are 6000, and the mean with 2000 is 4000; 8500 / 4000 is cut to 2.
  EXPECT_THAT(next_stats(), testing::Pair(4000, 2));
  EXPECT_EQ(progress->sum(), 6'500'000u);

  // A resumed download starts a new measurement; a counter that goes back gives no negative speed.
  progress->set_time_now();
  progress->get(0).skip(10);
  progress->get(0).set(0);
  clock.advance(1s);
  progress->get(0).add(0);
  EXPECT_THAT(next_stats(), testing::Pair(0, 15'000));
}

TEST_F(Progress, DiskUpdatesReportNoSpeedAndDoNotDistortIt) {
  const auto network = start(false, 0), disk = start(true, 0);
  clock.advance(750ms);
  disk->get(0).add(1);
  EXPECT_TRUE(std::holds_alternative<signal::UpdateUIQueue>(next_signal()));
  clock.advance(250ms);
  network->get(0).add(1'000'000);
  // If both objects shared one sample time, the disk's update would leave 250 ms here and a speed
  // of 4000.
  EXPECT_THAT(next_stats(), testing::Pair(1000, 0));
}

TEST_F(Progress, HandlesFromBeforeAResizeNoLongerCount) {
  const auto progress = start(false, 0);
  const auto old = progress->get(1);
  progress->set_size(1);
  old.add(5);
  EXPECT_EQ(progress->sum(), 0u);
}

TEST(RollingProgressWindow, ForgetsAllButTheLast1000Samples) {
  util::rolling_progress_updates::RollingProgressWindow window;
  window.update(1'000'000);
  for (int i = 0; i < 998; ++i) window.update(0);
  EXPECT_EQ(window.update(0), 1000u);
  // The 1001st sample overwrites the 1,000,000, so the mean is 2000 / 1000 = 2.
  EXPECT_EQ(window.update(2000), 2u);
}

TEST(DownloadErrorText, FormatsItsPayloads) {
  using E = ApplicationDownloadError;
  const remote::RemoteAccessError gone = remote::RemoteAccessError::GameNotFound{"g"};
  EXPECT_EQ(E(E::DiskFull{1 << 30, 500 << 20}).to_string(),
            "Game requires 1 GiB, 500 MiB remaining left on disk.");
  EXPECT_EQ(E(E::DiskFull{1536, 1023}).to_string(), "Game requires 1.50 KiB, 1023 B remaining left on disk.");
  // The largest value is one byte short of 16 EiB and rounds up to it.
  EXPECT_EQ(E(E::DiskFull{UINT64_MAX, 0}).to_string(), "Game requires 16 EiB, 0 B remaining left on disk.");
  EXPECT_EQ(E(gone).to_string(), gone.to_string());
  EXPECT_EQ(E(gone).debug(), R"(Communication(GameNotFound("g")))");
  EXPECT_EQ(E(E::DownloadError{gone}).to_string(), R"(Download failed with error GameNotFound("g"))");
}

}  // namespace
}  // namespace download_manager
