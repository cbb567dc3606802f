#include "src/updates.h"

#include "games/library.h"
#include "src/lib.h"
#include "testing/catalogue.h"
#include "testing/client_test.h"

namespace pellum_app_lib {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using client::app_state::AppStatus;
using common::block_on;
using database::Platform;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;

class Updates : public fakes::ClientTest {
 protected:
  Updates() { fakes::install_process_manager({Platform::Linux}); }

  void TearDown() override {
    if (loop) {
      loop->abort();
      block_on(loop->join());
    }
    ClientTest::TearDown();
  }

  // Its version id is "<game id>1".
  static void install(const std::string& game_id, bool enable_updates, bool update_available = false) {
    fakes::store_installed_game(game_id, game_id + '1', "/dir");
    const auto db = borrow_data_mut();
    db->applications.gameVersions.at(game_id + '1').user_configuration.enable_updates = enable_updates;
    std::get<database::stored::Installed>(db->applications.gameStatuses.at(game_id)).update_available =
        update_available;
  }

  static bool update_available(const std::string& game_id) {
    return ::games::library::find_installation(borrow_data()->applications, game_id)->update_available;
  }

  // Lets that much time pass and waits until the scheduler is idle again.
  void pass(std::chrono::minutes minutes) {
    clock.advance(minutes);
    ASSERT_TRUE(clock.await_sleeper(60s));
  }

  fakes::ManualClock& clock = fakes::ManualClock::install();
  std::optional<common::Task> loop;
};

TEST_F(Updates, OnlyTheFirstLaunchableOfferCountsAndOneFailureStopsNoOther) {
  install("failing", true, true);
  install("foreign", true, true);
  install("latest", true, true);
  install("outdated", true);
  install("pinned", false);
  server.api("GET", "game/failing/versions", fakes::server_error(500, "down"));
  fakes::serve_version_options(server, "foreign", {{"foreign1", Platform::macOS}});
  fakes::serve_version_options(server, "latest",
                               {{"latest2", Platform::macOS}, {"latest1", Platform::Linux}});
  fakes::serve_version_options(server, "outdated",
                               {{"outdated2", Platform::Linux}, {"outdated1", Platform::Linux}});

  updates::GameUpdateTask task;
  EXPECT_TRUE(block_on(task.run()));
  EXPECT_TRUE(update_available("failing"));
  EXPECT_TRUE(update_available("foreign"));
  EXPECT_FALSE(update_available("latest"));
  EXPECT_TRUE(update_available("outdated"));
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_THAT(
      log.lines("pellum_app_lib::updates"),
      ElementsAre(StartsWith("warning: failed to check for update for game id failing: server returned"),
                  "warning: found no versions for game id: foreign"));
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Updates, CheckRunsAtOnceThenEvery30TicksOr5WhileSignedOut) {
  install("g", true);
  fakes::serve_version_options(server, "g", {{"g1", Platform::Linux}});
  loop = common::spawn(scheduler::run_on_ticks(background_tasks()));
  const struct {
    AppStatus status;
    std::chrono::minutes time;
    std::size_t checks;
  } steps[] = {
      {AppStatus::SignedIn, 0min, 1},   {AppStatus::SignedIn, 29min, 1}, {AppStatus::SignedIn, 1min, 2},
      {AppStatus::SignedOut, 30min, 2}, {AppStatus::SignedIn, 4min, 2},  {AppStatus::SignedIn, 1min, 3},
  };
  for (const auto& step : steps) {
    app.set_status(step.status);
    pass(step.time);
    EXPECT_EQ(server.requests().size(), step.checks);
  }
}

TEST_F(Updates, TicksMissedDuringALongRunStillCount) {
  install("g", true);
  const auto gate = std::make_shared<fakes::Gate>();
  server.api("GET", "game/g/versions", fakes::Reply{.body = "[]", .fault = {.gate = gate}});
  loop = common::spawn(scheduler::run_on_ticks(background_tasks()));
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }));
  clock.advance(210s);
  gate->open();
  ASSERT_TRUE(clock.await_sleeper(30s));

  clock.advance(30s);
  pass(25min);
  EXPECT_EQ(server.requests().size(), 1u);
  pass(1min);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Updates, FailedRunIsLoggedAndTheLoopGoesOn) {
  block_on(framework::APP_HANDLE->lock())->reset();
  loop = common::spawn(scheduler::run_on_ticks(background_tasks()));
  pass(0min);
  pass(30min);
  EXPECT_THAT(
      log.lines("pellum_app_lib::scheduler"),
      AllOf(SizeIs(2), Each("warning: background task returned error: game update task ran before setup")));
}

}  // namespace
}  // namespace pellum_app_lib
