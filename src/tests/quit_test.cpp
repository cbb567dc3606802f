/*
 * Sends the quit command by name, as the frontend would, and checks its order: the download
 * manager ends first, then the desktop gets its exit call. The fixture installs the process-wide
 * manager that the command stops. One test quits an idle client twice; the other quits during a
 * transfer and steps a manual clock through the wait.
 */
#include "src/commands/quit.h"

#include <future>

#include "download_manager/download_manager_frontend.h"
#include "testing/catalogue.h"
#include "testing/depot.h"
#include "testing/invoke.h"
#include "testing/manual_clock.h"

namespace pellum_app_lib::commands {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using database::interface::borrow_data_mut;
namespace fs = std::filesystem;

class Quit : public fakes::CommandTest {
 protected:
  // The manager is a global, so the fixture sets a new one tied to this test's app handle.
  Quit() {
    ::download_manager::DOWNLOAD_MANAGER.set(
        std::make_unique<::download_manager::DownloadManager>(app.handle));
  }
};

TEST_F(Quit, StopsTheDownloadManagerThenExitsOnceAndAgain) {
  EXPECT_EQ(reply("quit"), "null");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("exit 0"));
  EXPECT_THAT(log.lines("pellum_app_lib::client"),
              ElementsAre("debug: cleaning up and exiting application",
                          "debug: download manager terminated correctly"));

  // The repeated quit still answers and exits, but the log stays at two lines.
  EXPECT_EQ(reply("quit"), "null");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("exit 0", "exit 0"));
  EXPECT_THAT(log.lines("pellum_app_lib::client"), SizeIs(2));
}

TEST_F(Quit, ADownloadStopsWithItsChunksOnDiskBeforeTheExit) {
  fakes::ManualClock& clock = fakes::ManualClock::install();
  fakes::Depot depot;
  fakes::serve_six_chunk_game(server, depot, sandbox / "source");
  // One thread makes the chunks run in turn, so 0 to 2 are complete when chunk 3 stalls at the
  // gate.
  borrow_data_mut()->settings.maxDownloadThreads = 1;
  const auto gate = std::make_shared<fakes::Gate>();
  depot.set_profile({.only_chunks = {"v1-000003"}, .fault = {.after_body_bytes = 100, .gate = gate}});

  ASSERT_EQ(
      reply("download_game", R"({"gameId":"g","versionId":"v1","targetPlatform":"Linux","installDir":0,)"
                             R"("enableUpdates":false})"),
      "null");
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }));

  std::promise<std::string> replied;
  // The reply may come after this call returns, and the lambda holds `replied` by reference, so
  // the test must wait for the value before it ends.
  app.handle.handle_invoke({.command = "quit"}, framework::InvokeResponder([&](framework::InvokeReply reply) {
                             replied.set_value(reply ? *reply : reply.error());
                           }));
  // The running chunk gets its grace, and no exit comes before it is over.
  ASSERT_TRUE(clock.await_sleeper(4s));
  EXPECT_THAT(app.ui->desktop_calls(), IsEmpty());
  clock.advance(4s);
  EXPECT_EQ(replied.get_future().get(), "null");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("exit 0"));

  EXPECT_THAT(fakes::finished_chunks(data_root / "games" / "g"),
              Optional(ElementsAre("v1-000000", "v1-000001", "v1-000002")));
  // Opened only after the disk check, so chunk 3 cannot finish before it.
  gate->open();
}

}  // namespace
}  // namespace pellum_app_lib::commands
