#include "tools/demo/demo.h"

#include <sys/stat.h>

#include "download_manager/download_manager_frontend.h"
#include "games/library.h"
#include "src/contacts_credential.h"
#include "src/lib.h"
#include "testing/catalogue.h"
#include "testing/invoke.h"
#include "testing/memory_credential_store.h"
#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace demo {
namespace {

using namespace testing;
using database::interface::borrow_data;
namespace fs = std::filesystem;

class Demo : public fakes::SandboxTest {
 protected:
  Demo() {
    ::download_manager::DOWNLOAD_MANAGER.set(
        std::make_unique<::download_manager::DownloadManager>(app.handle));
    fakes::install_process_manager(database::Platform::Linux);
  }
  void TearDown() override {
    common::block_on(::download_manager::DOWNLOAD_MANAGER->ensure_terminated());
    SandboxTest::TearDown();
  }

  std::string reply(std::string command, std::string payload = "{}") const {
    return fakes::invoke(app.handle, std::move(command), std::move(payload));
  }

  const DemoServers servers{PELLUM_SAMPLE_GAMES};
  const fakes::SignedInApp app{servers.server.url(), servers.server.credentials(),
                               pellum_app_lib::app_builder()};
};

TEST_F(Demo, EverySampleGameInstallsAsAProgramWithItsCover) {
  const std::string library = reply("fetch_library");
  for (const SampleGame& game : kSampleGames) {
    EXPECT_THAT(library, HasSubstr(game.name));
    EXPECT_THAT(reply("fetch_game_version_options", fmt::format(R"({{"gameId":"{}"}})", game.id)),
                HasSubstr(R"("versionId":"1.0")"));
    EXPECT_THAT(
        reply("fetch_pellum_object", fmt::format(R"({{"path":"/api/v1/client/object/{}-cover"}})", game.id)),
        StartsWith("[60,115,118,103,32,"));  // "<svg "

    EXPECT_EQ(
        reply("download_game", fmt::format(R"({{"gameId":"{}","versionId":"1.0","targetPlatform":"Linux",)"
                                           R"("installDir":0,"enableUpdates":false}})",
                                           game.id)),
        "null");
    ASSERT_TRUE(fakes::eventually([&] {
      return ::games::library::is_fully_installed(borrow_data()->applications, game.id);
    })) << game.name;
    const fs::path script = borrow_data()->applications.installDirs.at(0) / game.folder / "game.py";
    EXPECT_EQ(fakes::file_text(script),
              fakes::file_text(fs::path(PELLUM_SAMPLE_GAMES) / game.folder / "game.py"));
    EXPECT_EQ(::access(script.c_str(), X_OK), 0) << script;
  }
  EXPECT_THAT(reply("get_launch_options", fmt::format(R"({{"id":"{}"}})", kSampleGames[0].id)),
              HasSubstr("Play"));
}

// A client on a fresh data root, as `make run` starts it.
class DemoFromAFreshStart : public fakes::SandboxTest {
 protected:
  DemoFromAFreshStart() {
    servers.point_clients_here();
    pellum_app_lib::contacts::inject_credential_store(std::make_shared<fakes::MemoryCredentialStore>());
    common::block_on(pellum_app_lib::setup(app));
  }
  void TearDown() override {
    common::block_on(::download_manager::DOWNLOAD_MANAGER->ensure_terminated());
    SandboxTest::TearDown();
  }

  std::string reply(std::string command, std::string payload = "{}") const {
    return fakes::invoke(app, std::move(command), std::move(payload));
  }

  const DemoServers servers{PELLUM_SAMPLE_GAMES};
  const std::shared_ptr<fakes::RecordingBackend> desktop = std::make_shared<fakes::RecordingBackend>();
  const framework::AppHandle app = pellum_app_lib::app_builder().build(desktop);
};

TEST_F(DemoFromAFreshStart, TheDemoAccountSignsInAndSeesTheSampleGames) {
  EXPECT_THAT(reply("fetch_state"), HasSubstr(R"(\"status\":\"NotConfigured\")"));
  EXPECT_EQ(reply("use_remote"), "null");
  EXPECT_EQ(reply("login_password", fmt::format(R"({{"username":"{}","password":"{}"}})", kAccount.username,
                                                kAccount.password)),
            "null");
  EXPECT_THAT(reply("fetch_state"), HasSubstr(R"(\"status\":\"SignedIn\",\"user\":{\"id\":\"demo-user\")"));
  const std::string library = reply("fetch_library");
  for (const SampleGame& game : kSampleGames) EXPECT_THAT(library, HasSubstr(game.name));
}

}  // namespace
}  // namespace demo
