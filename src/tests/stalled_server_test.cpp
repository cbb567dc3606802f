/*
 * Runs client commands against a local server that stalls its answer to one request, and checks
 * that each command gives up in time with the expected error. Each table row names a command, the
 * request to hold and the two permitted error endings. The test body replays that row once for
 * every stall shape, so one fixture and one download manager serve all the shapes of a row.
 */
#include <chrono>

#include "download_manager/download_manager_frontend.h"
#include "testing/invoke.h"
#include "testing/stalls.h"

namespace pellum_app_lib {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A command, the request of it that the server holds open, and what the UI is told then: once a head has
// arrived, and when none has.
struct HeldCommand {
  std::string command;
  std::string payload;
  std::string method;
  std::string path;
  std::string after_head;
  std::string without_head;
  // Passed to every stalling answer of the row; only the sign-in row sets it, to supply a session
  // cookie.
  common::Headers headers = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the command instead of the
// struct's raw bytes.
void PrintTo(const HeldCommand& held, std::ostream* out) { *out << held.command; }

constexpr auto kTimedOut = "operation timed out";

class StalledServer : public fakes::CommandTest, public WithParamInterface<HeldCommand> {
 protected:
  StalledServer() {
    ::setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
    ::download_manager::DOWNLOAD_MANAGER.set(
        std::make_unique<::download_manager::DownloadManager>(app.handle));
  }

  // The manager was built on the app's handle, so it is ended, and waited for, before the base
  // class tears down.
  void TearDown() override {
    common::block_on(::download_manager::DOWNLOAD_MANAGER->ensure_terminated());
    CommandTest::TearDown();
  }
};

TEST_P(StalledServer, EveryHoldOnACommandsRequestEndsInItsUsualWords) {
  const HeldCommand& held = GetParam();
  const fakes::ShortLimits limits;
  for (const fakes::Stall& stall : fakes::stalling_answers(200, R"({"result":"signin"})", held.headers)) {
    server.on(held.method, held.path, stall.reply);
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = this->reply(held.command, held.payload);
    // The stall limit is a second and the whole exchange may take three.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << stall.shape;
    // Only the start and end are fixed. For login_password, a stall with a head must end in
    // "登录响应无效", one without in "无法连接账号服务"; the other rows expect the timeout text both ways.
    EXPECT_THAT(reply,
                AllOf(StartsWith("error: "), EndsWith(stall.has_head ? held.after_head : held.without_head)))
        << stall.shape;
  }
}

// The command becomes the test's name, so it must be unique among the rows and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, StalledServer,
    Values(HeldCommand{"fetch_library", R"({"hardRefresh":true})", "GET", "/api/v1/client/user/library",
                       kTimedOut, kTimedOut},
           HeldCommand{"fetch_game_version_options", R"({"gameId":"g"})", "GET",
                       "/api/v1/client/game/g/versions", kTimedOut, kTimedOut},
           HeldCommand{"download_game",
                       R"({"gameId":"g","versionId":"v1","targetPlatform":"Linux","installDir":0,)"
                       R"("enableUpdates":true})",
                       "GET", "/api/v1/client/game/manifest", kTimedOut, kTimedOut},
           HeldCommand{"use_remote", "{}", "GET", "/api/v1", kTimedOut, kTimedOut},
           HeldCommand{"login_password",
                       R"({"username":"ann","password":"pass word"})",
                       "POST",
                       "/api/v1/auth/signin/tolvane",
                       "登录响应无效",
                       "无法连接账号服务",
                       {{"Set-Cookie", "pellum-token=session; Path=/"}}}),
    [](const TestParamInfo<HeldCommand>& info) { return info.param.command; });

}  // namespace
}  // namespace pellum_app_lib
