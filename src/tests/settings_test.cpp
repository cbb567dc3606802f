/*
 * Runs the settings, autostart, system data and open_fs commands by name with JSON arguments, as
 * the frontend would, and compares the replies. The commands work on the settings in the shared
 * database, which the tests also read and write directly, and on a recording desktop whose call
 * list shows what reached the system. Both keep their contents within a test, so the loops reset
 * the settings or count calls from where the list stood.
 */
#include "src/commands/settings.h"

#include <cstdlib>

#include "src/lib.h"
#include "testing/client_test.h"
#include "testing/invoke.h"

namespace pellum_app_lib::commands {
namespace {

using namespace testing;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
namespace fs = std::filesystem;

// Tests compare the whole text, so the order of the keys matters as well as the values.
constexpr auto kDefaults = R"({"autostart":false,"maxDownloadThreads":4,"forceOffline":false})";

class Settings : public fakes::CommandTest {
 protected:
  // Reads the database and not fetch_settings, so that an update is checked apart from that
  // command.
  std::string stored() const { return common::json::write(borrow_data()->settings); }
};

TEST_F(Settings, UpdatesMergeIntoTheStoredSettingsOrChangeNothing) {
  struct Case {
    const char* new_settings;
    const char* stored;
    // The start of the one expected log line; empty means that no line may appear.
    const char* logged;
  };
  // Unknown keys are dropped, and one bad value rejects the whole update. The merged object is
  // what gets parsed, not the text that was sent: {"autostart":false, takes 19 characters,
  // "maxDownloadThreads": ends at 40 and "8" at 43, which is the column in the message. In the
  // sent text the value would end at 25.
  const Case cases[] = {
      {R"({"maxDownloadThreads":8})", R"({"autostart":false,"maxDownloadThreads":8,"forceOffline":false})",
       ""},
      {R"({"autostart":true,"extra":[1]})",
       R"({"autostart":true,"maxDownloadThreads":4,"forceOffline":false})", ""},
      {R"({"extra":1})", kDefaults, ""},
      {R"({"maxDownloadThreads":"8"})", kDefaults,
       "error: Could not parse settings with error invalid type: string \"8\", expected u64 at line 1 column "
       "43"},
      {R"({"maxDownloadThreads":-1})", kDefaults, "error: Could not parse settings with error invalid value"},
      {R"({"autostart":null})", kDefaults, "error: Could not parse settings with error invalid type: null"},
      {"[]", kDefaults, "error: Could not parse settings values into object"},
      {"5", kDefaults, "error: Could not parse settings values into object"},
      {"null", kDefaults, "error: Could not parse settings values into object"},
  };
  for (const Case& c : cases) {
    // Each case must merge into the defaults; otherwise the 8 stored by the first would show up in
    // the next.
    borrow_data_mut()->settings = {};
    log.clear();
    // The reply is null for rejected values too, so the log is the only sign of a failure.
    EXPECT_EQ(reply("update_settings", fmt::format(R"({{"newSettings":{}}})", c.new_settings)), "null");
    EXPECT_EQ(stored(), c.stored) << c.new_settings;
    if (*c.logged) {
      EXPECT_THAT(log.lines("pellum_app_lib::settings"), ElementsAre(StartsWith(c.logged))) << c.new_settings;
    } else {
      EXPECT_THAT(log.lines("pellum_app_lib::settings"), IsEmpty()) << c.new_settings;
    }
  }
  // Unlike a bad value, a missing argument reaches the caller as an error.
  EXPECT_EQ(
      reply("update_settings"),
      "error: invalid args `newSettings` for command `update_settings`: command update_settings missing "
      "required key newSettings");
  EXPECT_EQ(reply("update_settings", R"({"newSettings":{"autostart":true}})"), "null");
  EXPECT_EQ(reply("fetch_settings"), R"({"autostart":true,"maxDownloadThreads":4,"forceOffline":false})");
  // A stored autostart alone does not touch the entry.
  EXPECT_THAT(app.ui->desktop_calls(), IsEmpty());
}

TEST_F(Settings, TheStoredAutostartWinsOverTheEntry) {
  EXPECT_EQ(reply("update_settings", R"({"newSettings":{"autostart":true}})"), "null");
  // This read also repairs: true is stored but there is no entry, so it creates one. The second
  // read finds the two equal and makes no further desktop call.
  EXPECT_EQ(reply("get_autostart_enabled"), "true");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("autostart on"));
  EXPECT_EQ(reply("get_autostart_enabled"), "true");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("autostart on"));

  EXPECT_EQ(reply("toggle_autostart", R"({"enabled":false})"), "null");
  EXPECT_FALSE(borrow_data()->settings.autostart);
  EXPECT_FALSE(app.ui->autostart);
  EXPECT_THAT(log.lines("pellum_app_lib::client"), ElementsAre("debug: disabled autostart"));

  app.ui->desktop_failure = "no session bus";
  // When the desktop call fails, the new value is not stored, so the setting still says false.
  EXPECT_EQ(reply("toggle_autostart", R"({"enabled":true})"), "error: no session bus");
  EXPECT_FALSE(borrow_data()->settings.autostart);
  // Now an entry exists while false is stored. The read has to remove it, and reports the
  // desktop's failure instead of a value.
  app.ui->autostart = true;
  EXPECT_EQ(reply("get_autostart_enabled"), "error: no session bus");
  EXPECT_FALSE(borrow_data()->settings.autostart);
}

TEST_F(Settings, SystemDataNamesTheClientAndItsFolders) {
  const std::string folder = data_root.string();
  // The mixed case shows that the level is passed on as written.
  setenv("PELLUM_LOG", "DeBuG", 1);
  EXPECT_EQ(reply("fetch_system_data"),
            fmt::format(R"({{"clientId":"client 1","baseUrl":"{}","dataDir":"{}","logLevel":"DeBuG"}})",
                        server.url(), folder));
  // The client id belongs to the credentials; without them it is null and the command still
  // succeeds.
  borrow_data_mut()->auth.reset();
  EXPECT_THAT(reply("fetch_system_data"), StartsWith(R"({"clientId":null,)"));
}

// Needs PELLUM_LOG to be unset when the command runs.
TEST_F(Settings, TheLogLevelShownDefaultsToInfo) {
  EXPECT_THAT(reply("fetch_system_data"), EndsWith(R"("logLevel":"info"})"));
}

TEST_F(Settings, OnlyFilesOfTheClientOpenAndNoPrograms) {
  const fs::path install_dir = sandbox / "Games";
  // The extra slash shows that the folder check does not depend on how the install folder was
  // spelled.
  borrow_data_mut()->applications.installDirs.push_back(install_dir.string() + "/");
  fakes::put_file(data_root / "pellum.log", "");
  fakes::put_file(install_dir / "Tomb Run/readme.txt", "");
  fakes::put_file(install_dir / "Tomb Run/run.sh", "");
  // run.sh gets the execute bit. pellum.desktop below is given none and is refused all the same.
  fs::permissions(install_dir / "Tomb Run/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fakes::put_file(data_root / "pellum.desktop", "");
  fakes::put_file(sandbox / "outside.txt", "");
  // The link lies in the data folder but leads out of it, so a check of the written path alone
  // would let it through.
  fs::create_symlink(sandbox / "outside.txt", data_root / "link.txt");

  const std::string refused = "error: Only files in the data folder or an install folder can be opened";
  // An outcome is either the expected desktop call or the error reply, told apart by the
  // "open_path " prefix. The desktop gets the resolved path: "games/../pellum.log" arrives as
  // "pellum.log".
  const std::pair<fs::path, std::string> cases[] = {
      {data_root, "open_path " + data_root.string()},
      {data_root / "pellum.log", "open_path " + (data_root / "pellum.log").string()},
      {data_root / "games/../pellum.log", "open_path " + (data_root / "pellum.log").string()},
      {install_dir / "Tomb Run/readme.txt", "open_path " + (install_dir / "Tomb Run/readme.txt").string()},
      {install_dir / "Tomb Run", "open_path " + (install_dir / "Tomb Run").string()},
      {sandbox / "outside.txt", refused},
      {data_root / "link.txt", refused},
      {sandbox / "pellum-other", "error: No such file or directory (os error 2)"},
      {install_dir / "Tomb Run/run.sh", "error: Programs cannot be opened from here"},
      {data_root / "pellum.desktop", "error: Programs cannot be opened from here"},
  };
  // The path through "games/.." resolves on disk only if that folder exists.
  fs::create_directories(data_root / "games");
  for (const auto& [path, outcome] : cases) {
    const std::size_t before = app.ui->desktop_calls().size();
    const std::string replied =
        reply("open_fs", common::json::write(std::map<std::string, std::string>{{"path", path.string()}}));
    const bool opens = outcome.starts_with("open_path ");
    EXPECT_EQ(replied, opens ? "null" : outcome) << path;
    const auto calls = app.ui->desktop_calls();
    // `opens` counts as 0 or 1, so a refused path must add no call and an opened one exactly one.
    // Stopping here on a mismatch also keeps back() from reading an empty list.
    ASSERT_EQ(calls.size(), before + opens) << path;
    if (opens) {
      EXPECT_EQ(calls.back(), outcome);
    }
  }

  app.ui->desktop_failure = "no file manager";
  EXPECT_EQ(reply("open_fs", fmt::format(R"({{"path":"{}"}})", data_root.string())),
            "error: no file manager");
}

}  // namespace
}  // namespace pellum_app_lib::commands
