/*
 * Runs the client's set-up in a sandboxed data folder and checks what a start leaves behind: the
 * app state as JSON, the log, the database and the desktop calls. A test prepares environment,
 * database and files first and then calls start(), which blocks until set-up is over. If the
 * stored server is not the edition's, the start ends as NotConfigured without a request. Otherwise
 * it fetches the user, looks for games whose folder is gone and syncs the autostart entry.
 */
#include <cstdlib>

#include "client/autostart.h"
#include "common/json_writer.h"
#include "database/interface.h"
#include "process/process_manager.h"
#include "remote/cache.h"
#include "src/lib.h"
#include "testing/catalogue.h"
#include "testing/child_process.h"
#include "testing/pellum_server.h"
#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace pellum_app_lib {
namespace {

using namespace testing;
using client::app_state::SharedAppState;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using framework::AppHandle;
namespace fs = std::filesystem;

class Setup : public fakes::SandboxTest {
 protected:
  // Several tests look for debug lines, so the level has to be in place before start() runs.
  Setup() { setenv("PELLUM_LOG", "debug", 1); }

  // Runs the set-up as the window system's ready callback would.
  std::string start() {
    common::block_on(setup(app), common::blocking_pool());
    return common::json::write(*app.state<SharedAppState>().lock());
  }

  // The database of a client signed in to `server`, which the edition names as its own.
  void configure(const std::string& url, const database::DatabaseAuth& credentials) {
    // Edition and stored URL are made equal here, which is what counts as configured. A test that
    // wants a mismatch changes the variable again afterwards.
    setenv("EDITION_SERVER_URL", url.c_str(), 1);
    const auto db = borrow_data_mut();
    db->base_url = url;
    db->auth = credentials;
  }

  // The desktop calls that begin with `prefix`.
  std::vector<std::string> calls(std::string_view prefix) const {
    // This is a copy, so filtering it leaves the recorded calls whole for later checks.
    std::vector<std::string> found = desktop->desktop_calls();
    std::erase_if(found, [prefix](const std::string& call) { return !call.starts_with(prefix); });
    return found;
  }

  // Answers the user fetch of a configured start, so it must be called before start().
  void serve_user() { server.api("GET", "user", {.body = common::json::write(fakes::kUser)}); }

  fakes::PellumServer server;
  const std::shared_ptr<fakes::RecordingBackend> desktop = std::make_shared<fakes::RecordingBackend>();
  // Declared after `desktop`, since members are built in order and the app takes the backend.
  const AppHandle app = app_builder().build(desktop);
};

TEST_F(Setup, TheConfiguredTestComparesSerialisedUrls) {
  setenv("EDITION_SERVER_URL", "https://play.example:8443/", 1);
  // Both URLs are parsed and written out again before they are compared. That lowers the case of
  // scheme and host and turns an empty path into "/", so the first four match. A different port,
  // host, path or scheme still counts, and text that is no absolute URL gives false, not an error.
  const std::pair<const char*, bool> cases[] = {
      {"https://play.example:8443/", true},
      {"https://play.example:8443", true},
      {"HTTPS://play.example:8443/", true},
      {"https://PLAY.example:8443", true},
      {"https://play.example:8444/", false},
      {"https://other.example:8443/", false},
      {"https://play.example:8443/app/", false},
      {"http://play.example:8443/", false},
      {"", false},
      {"play.example", false},
  };
  for (const auto& [stored, configured] : cases) EXPECT_EQ(is_configured(stored), configured) << stored;
}

TEST_F(Setup, AFreshDataRootIsNotConfigured) {
  setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
  EXPECT_EQ(start(), R"({"status":"NotConfigured","user":null,"umuState":"NotNeeded"})");
  EXPECT_TRUE(fs::exists(data_root / "pellum.db"));
  EXPECT_TRUE(fs::exists(data_root / "pellum.log"));
  // A search for missing games logs a line even when it finds none, so the absence of that line
  // shows that an unconfigured start skips the search.
  EXPECT_THAT(log.lines("pellum_app_lib"), AllOf(Contains("debug: checking if database is set up"),
                                                 Contains("info: initialized pellum client"),
                                                 Not(Contains(HasSubstr("detected games missing")))));
  // The order is checked as well: registration, then the window, then the tray.
  EXPECT_THAT(desktop->desktop_calls(),
              ElementsAre("register pellum", "window main 托凡游戏", "tray open||quit"));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(common::block_on(framework::APP_HANDLE->lock())->has_value());
  EXPECT_EQ((*process::PROCESS_MANAGER->lock())->log_output_dir(), data_root / "logs");
}

TEST_F(Setup, AnotherServerThanTheEditionsIsNotConfigured) {
  configure(server.url(), server.credentials());
  // Replaces the edition's URL that configure() has just set, so the credentials are there but the
  // stored server is another one.
  setenv("EDITION_SERVER_URL", "https://play.example:8443/", 1);
  EXPECT_THAT(start(), HasSubstr("NotConfigured"));
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Setup, AConfiguredClientSignsInAndForgetsGamesWhoseFolderIsGone) {
  configure(server.url(), server.credentials());
  serve_user();
  // Both games are stored as installed, but only "here" gets its folder, so "gone" is the one to
  // be found missing.
  fakes::store_installed_game("gone", "v", data_root / "games/Gone");
  fakes::store_installed_game("here", "v", data_root / "games/Here");
  fs::create_directories(data_root / "games/Here");

  EXPECT_EQ(start(), fmt::format(R"({{"status":"SignedIn","user":{},"umuState":"NotNeeded"}})",
                                 common::json::write(fakes::kUser)));
  EXPECT_THAT(log.lines("pellum_app_lib"), Contains(R"(info: detected games missing: ["gone"])"));
  // Borrowed only after start(), because set-up itself changes the database.
  const auto db = borrow_data();
  EXPECT_EQ(common::json::write(db->applications.gameStatuses.at("gone")), R"({"type":"Remote"})");
  // The missing game changes its status to Remote, while the record of its installed version
  // stays.
  EXPECT_TRUE(db->applications.installedGameVersion.contains("gone"));
  EXPECT_THAT(common::json::write(db->applications.gameStatuses.at("here")), HasSubstr("Installed"));
}

TEST_F(Setup, AnUnreachableServerStartsOfflineWithTheCachedUser) {
  const fakes::DeadPort unreachable;
  configure(unreachable.url(), server.credentials());
  // The server cannot be asked, so the user in the state has to come from this cache entry.
  ASSERT_TRUE(remote::cache::cache_object("user", fakes::kUser));
  EXPECT_THAT(start(), StartsWith(R"({"status":"Offline","user":{"id":"u1")"));
  // The search for missing games runs offline too, and logs its empty result.
  EXPECT_THAT(log.lines("pellum_app_lib"), Contains("info: detected games missing: []"));
}

TEST_F(Setup, TheAutostartEntryFollowsTheStoredSetting) {
  struct Case {
    bool stored, present;
    std::vector<std::string> calls;
    // True means that the entry had to be changed, false that it already matched. An error carries
    // the desktop's message.
    std::expected<bool, std::string> outcome;
  };
  const Case cases[] = {
      {true, false, {"autostart on"}, true},
      {false, true, {"autostart off"}, true},
      {true, true, {}, false},
      {false, false, {}, false},
  };
  for (const Case& c : cases) {
    fakes::RecordingBackend entry;
    entry.autostart = c.present;
    EXPECT_EQ(client::autostart::make_entry_match(&entry, c.stored), c.outcome);
    EXPECT_EQ(entry.desktop_calls(), c.calls);
    EXPECT_EQ(entry.autostart, c.stored);
  }
  // With no backend the result is an error, not a crash on the null pointer.
  EXPECT_EQ(client::autostart::make_entry_match(nullptr, true), std::unexpected("no desktop is available"));

  // At start, and only when configured.
  configure(server.url(), server.credentials());
  serve_user();
  borrow_data_mut()->settings.autostart = true;
  // The failed sync becomes a warning in the log, and start() still returns normally.
  desktop->desktop_failure = "no session bus";
  start();
  EXPECT_THAT(log.lines("pellum_app_lib"),
              Contains("warning: failed to sync autostart state: no session bus"));
}

TEST_F(Setup, AConfiguredStartSyncsTheEntry) {
  configure(server.url(), server.credentials());
  serve_user();
  borrow_data_mut()->settings.autostart = true;
  start();
  // Stored true against a desktop without an entry needs exactly one call.
  EXPECT_THAT(calls("autostart"), ElementsAre("autostart on"));
  EXPECT_THAT(log.lines("client::autostart"), ElementsAre("debug: synced autostart: enabled"));
}

TEST_F(Setup, WithoutATrayTheWindowIsStillMade) {
  // The variable removes the tray call alone; registration and window stay as in a plain start.
  setenv("NO_TRAY_ICON", "true", 1);
  start();
  EXPECT_THAT(desktop->desktop_calls(), ElementsAre("register pellum", "window main 托凡游戏"));
}

TEST_F(Setup, AWindowThatCannotBeMadeEndsTheStart) {
  // Unlike the autostart sync, which only warns, a failed window is fatal and ends the start with
  // this message.
  desktop->window_failure = framework::WindowFailure::Webview;
  EXPECT_EQ(fatal_message_of([&] { start(); }), "failed to create frontend webview");
}

TEST_F(Setup, AReplacedDatabaseIsReportedAndItsBackupKept) {
  // Must be written before start(), which finds that the file is no database, moves on with a new
  // one and keeps the old content as a backup.
  fakes::put_file(data_root / "pellum.db", "not a database");
  start();
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(data_root)) {
    // The rest of the backup's name is not fixed, so it is found by its prefix.
    if (entry.path().filename().native().starts_with("pellum.db.backup-")) backups.push_back(entry.path());
  }
  // Stops here unless there is exactly one backup, because the lines below use backups[0].
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(fakes::file_text(backups[0]), "not a database");
  EXPECT_THAT(calls("message"),
              ElementsAre("message Database corrupted: Database corrupted. A copy has been saved at: " +
                          fs::canonical(backups[0]).string()));
  EXPECT_THAT(log.lines("pellum_app_lib"),
              Contains(HasSubstr("warning: Database corrupted. Original file at ")));
  // The path of the old database is cleared once the user has been told.
  EXPECT_FALSE(borrow_data()->old_database_path);
}

}  // namespace
}  // namespace pellum_app_lib
