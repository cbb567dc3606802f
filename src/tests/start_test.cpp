// The whole program's start on a real window: the state the set-up leaves, as the page sees it.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ranges>

#include "common/json_writer.h"
#include "database/file.h"
#include "database/interface.h"
#include "database/key.h"
#include "remote/cache.h"
#include "testing/catalogue.h"
#include "testing/child_process.h"
#include "testing/depot.h"
#include "testing/memory_credential_store.h"
#include "testing/pellum_server.h"
#include "testing/real_window.h"
#include "testing/signed_in_app.h"

namespace {

namespace fs = std::filesystem;
using namespace testing;
using database::interface::borrow_data_mut;

// The test page, so that no page of the UI changes the state before the test reads it.
const fakes::WindowClient::Options kFixture{.program = "pellum_fixture_client"};

class Start : public fakes::RealWindowTest {
 protected:
  Start() : RealWindowTest(false) {}

  // The client locks the data root, which this process has prepared and then hands over.
  fakes::WindowClient start_client(const fakes::WindowClient::Options& options = {}) {
    database::interface::hand_over_data_root();
    return RealWindowTest::start_client(options);
  }

  // What fetch_state replies to the page, parsed once.
  static std::string state_of(fakes::WindowClient& client) {
    client.wait_for("#greeting");
    return client.run_async("window.__TAURI_INTERNALS__.invoke('fetch_state').then(arguments[0])");
  }

  // The reply of a command, or its error.
  static std::string invoke(fakes::WindowClient& client, const std::string& command,
                            const std::string& args) {
    return client.run_async(
        "window.__TAURI_INTERNALS__.invoke(arguments[0], arguments[1]).then(arguments[2], arguments[2])",
        "[\"" + command + "\"," + args + "]");
  }

  // Makes the database and its key file, which this process then opens with that key.
  void start_once() {
    auto client = start_client(kFixture);
    client.wait_for("#greeting");
    close_and_wait(client);
    fakes::MemoryCredentialStore none;
    database::interface::inject_database_key(
        database::interface::obtain_database_key(data_root, none).value());
  }

  // A database signed in to `url`, which the edition names as its server, written before the client starts.
  void configure(const std::string& url, const database::DatabaseAuth& credentials) {
    start_once();
    setenv("EDITION_SERVER_URL", url.c_str(), 1);
    const auto db = borrow_data_mut();
    db->base_url = url;
    db->auth = credentials;
  }

  fakes::PellumServer server;
};

TEST_F(Start, AFreshDataRootIsNotConfigured) {
  setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
  auto client = start_client(kFixture);
  EXPECT_THAT(state_of(client), HasSubstr(R"(NotConfigured\",\"user\":null)"));
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), HasSubstr("initialized pellum client"));
  EXPECT_THAT(server.requests(), IsEmpty());
  close_and_wait(client);
}

TEST_F(Start, AConfiguredClientIsSignedIn) {
  configure(server.url(), server.credentials());
  server.api("GET", "user", {.body = common::json::write(fakes::kUser)});
  auto client = start_client(kFixture);
  EXPECT_THAT(state_of(client), HasSubstr(R"(SignedIn\",\"user\":{\"id\":\"u1\")"));
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), HasSubstr("detected games missing: []"));
  close_and_wait(client);
}

TEST_F(Start, AnUnreachableServerStartsOfflineWithTheCachedUser) {
  const fakes::DeadPort unreachable;
  configure(unreachable.url(), server.credentials());
  ASSERT_TRUE(remote::cache::cache_object("user", fakes::kUser));
  auto client = start_client(kFixture);
  EXPECT_THAT(state_of(client), HasSubstr(R"(Offline\",\"user\":{\"id\":\"u1\")"));
  close_and_wait(client);
}

TEST_F(Start, AnUnreadableDatabaseIsReplacedAndReportedWithItsCopyKept) {
  start_once();
  fakes::put_file(data_root / "pellum.db", "not a database");
  auto client = start_client(kFixture);
  EXPECT_THAT(state_of(client), HasSubstr("NotConfigured"));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(data_root)) {
    if (entry.path().filename().native().starts_with("pellum.db.backup-")) backups.push_back(entry.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(fakes::file_text(backups[0]), "not a database");
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"),
              HasSubstr("Database corrupted. Original file at " + fs::canonical(backups[0]).string()));
  close_and_wait(client);
}

TEST_F(Start, QuittingDuringADownloadKeepsItsChunksAndEndsTheProgram) {
  fakes::Depot depot;
  fakes::serve_six_chunk_game(server, depot, sandbox / "source");
  server.api("GET", "user", {.body = common::json::write(fakes::kUser)});
  configure(server.url(), server.credentials());
  borrow_data_mut()->settings.maxDownloadThreads = 1;
  const auto gate = std::make_shared<fakes::Gate>();
  depot.set_profile({.only_chunks = {"v1-000003"}, .fault = {.after_body_bytes = 100, .gate = gate}});

  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  EXPECT_EQ(
      client.run_async("window.__TAURI_INTERNALS__.invoke('download_game', {gameId: 'g', versionId: 'v1', "
                       "targetPlatform: 'Linux', installDir: 0, enableUpdates: false}).then(arguments[0])"),
      "null");
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }));
  client.run("window.__TAURI_INTERNALS__.invoke('quit')");
  client.forget();
  EXPECT_TRUE(fakes::eventually([&] { return !client.running(); }));

  EXPECT_THAT(fakes::finished_chunks(data_root / "games" / "g"),
              Optional(ElementsAre("v1-000000", "v1-000001", "v1-000002")));
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), Not(HasSubstr("failed to terminate")));
  gate->open();
}

// A write borrow that changed something is on disk when it ends, also when the program is killed right after.
TEST_F(Start, AStatusAGameFetchGaveOutlivesAKill) {
  server.api("GET", "user", {.body = common::json::write(fakes::kUser)});
  fakes::serve_library(server, {fakes::sample_game("g"), fakes::sample_game("h")});
  configure(server.url(), server.credentials());
  {
    auto client = start_client(kFixture);
    EXPECT_THAT(state_of(client), HasSubstr("SignedIn"));
    for (const char* game : {"g", "g", "h", "h"}) {
      EXPECT_THAT(invoke(client, "fetch_game", fmt::format(R"({{"gameId":"{}"}})", game)),
                  HasSubstr(R"("status":[{"type":"Remote"},null])"));
    }
    ASSERT_EQ(::kill(client.pid(), SIGKILL), 0);
    EXPECT_TRUE(fakes::eventually([&] { return !client.running(); }));
    client.forget();
  }
  const auto stored = database::interface::load_database(data_root / "pellum.db").value();
  EXPECT_EQ(common::json::write(stored->applications.gameStatuses),
            R"({"g":{"type":"Remote"},"h":{"type":"Remote"}})");

  auto client = start_client(kFixture);
  EXPECT_EQ(invoke(client, "fetch_game_status", R"({"id":"h"})"), R"([{"type":"Remote"},null])");
  close_and_wait(client);
}

// A fatal error in the download manager ends the program with its report, rather than leaving a manager that
// never answers again.
TEST_F(Start, AFailedSaveInTheDownloadManagerEndsTheProgramWithItsReport) {
  fakes::Depot depot;
  fakes::serve_six_chunk_game(server, depot, sandbox / "source");
  server.api("GET", "user", {.body = common::json::write(fakes::kUser)});
  configure(server.url(), server.credentials());
  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  // Every file replaced from now on fails as on a full disk; the first is the save of the queued download.
  const fakes::Strace strace(
      client.pid(), {"trace=rename,renameat,renameat2", "inject=rename,renameat,renameat2:error=ENOSPC"});
  client.run(
      "window.__TAURI_INTERNALS__.invoke('download_game', {gameId: 'g', versionId: 'v1', targetPlatform: "
      "'Linux', installDir: 0, enableUpdates: false})");
  EXPECT_TRUE(fakes::eventually([&] { return !client.running(); }));
  client.forget();
  ASSERT_EQ(crash_reports().size(), 1u);
  EXPECT_THAT(fakes::file_text(crash_reports()[0]),
              HasSubstr("database failed to save with error No space left on device"));
}

// However far the removal had come, the next start never shows a game that looks whole.
TEST_F(Start, AnUninstallCutShortIsFinishedAtTheNextStart) {
  start_once();
  const fs::path folder = data_root / "games" / "g";
  fakes::put_file(folder / ".pellumowned", "");
  for (int i = 0; i < 19; ++i) fakes::put_file(folder / fmt::format("file{}", i), "x");
  const auto count = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
  borrow_data_mut()->applications.installDirs = {data_root / "games"};
  fakes::store_installed_game("g", "v1", folder, database::install_type::Installed{});
  {
    auto client = start_client(kFixture);
    client.wait_for("#greeting");
    fakes::Strace strace(client.pid(),
                         {"trace=unlink,unlinkat,rmdir", "inject=unlink,unlinkat,rmdir:delay_enter=1s"});
    EXPECT_EQ(invoke(client, "uninstall_game", R"({"gameId":"g"})"), "null");
    ASSERT_TRUE(fakes::eventually([&] { return count() < 20; }));
    ASSERT_EQ(::kill(client.pid(), SIGKILL), 0);
    strace.end();
    EXPECT_TRUE(fakes::eventually([&] { return !client.running(); }));
    client.forget();
  }
  // The files go in the folder's own order, whichever that is.
  ASSERT_GT(std::ranges::count_if(std::views::iota(0, 19),
                                  [&](int i) { return fs::exists(folder / fmt::format("file{}", i)); }),
            0);

  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  EXPECT_THAT(invoke(client, "fetch_game_status", R"({"id":"g"})"),
              Not(HasSubstr(R"("install_type":{"type":"Installed"})")));
  EXPECT_TRUE(fakes::eventually(
      [&] { return invoke(client, "fetch_game_status", R"({"id":"g"})") == R"([{"type":"Remote"},null])"; }));
  EXPECT_FALSE(fs::exists(folder));
  close_and_wait(client);
}

// What a killed test leaves goes with its folder: nothing of it in the system's temporary folder.
TEST_F(Start, TheTestsBusListensInTheTestsOwnFolder) {
  const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_THAT(address, StartsWith("unix:path="));
  const fs::path socket = address.substr(10, address.find(',') - 10);
  EXPECT_EQ(socket.parent_path(), sandbox.path());
  EXPECT_TRUE(fs::is_socket(socket));
}

// The embedded UI, when the build has it.
TEST_F(Start, AFreshStartShowsTheSetUpPage) {
  const fakes::DeadPort unreachable;
  setenv("EDITION_SERVER_URL", unreachable.url().c_str(), 1);
  auto client = start_client();
  client.wait_for("body");
  if (client.run("return document.getElementById('greeting') !== null") == "true") {
    GTEST_SKIP() << "this build embeds the test page in place of the UI";
  }
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run("return location.pathname").find("setup") != std::string::npos;
  })) << client.run("return location.href");
  close_and_wait(client);
}

}  // namespace
