#include "src/quit.h"

#include "download_manager/download_manager_frontend.h"
#include "src/lib.h"
#include "testing/client_test.h"
#include "testing/invoke.h"

namespace pellum_app_lib::quit {
namespace {

using namespace testing;

class Quit : public fakes::ClientTest {
 protected:
  Quit() : ClientTest(app_builder()) {
    ::download_manager::DOWNLOAD_MANAGER.set(
        std::make_unique<::download_manager::DownloadManager>(app.handle));
  }
};

TEST_F(Quit, StopsTheDownloadManagerThenExitsOnceAndAgain) {
  EXPECT_EQ(fakes::invoke(app.handle, "quit"), "null");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("exit 0"));
  EXPECT_THAT(log.lines("pellum_app_lib::client"),
              ElementsAre("debug: cleaning up and exiting application",
                          "debug: download manager terminated correctly"));

  EXPECT_EQ(fakes::invoke(app.handle, "quit"), "null");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("exit 0", "exit 0"));
  EXPECT_THAT(log.lines("pellum_app_lib::client"), SizeIs(2));
}

}  // namespace
}  // namespace pellum_app_lib::quit
