/*
 * Checks the life of an installed game in the client's database: its status, the events sent to
 * the UI, completion of a download, playtime reports, the scan of the install folders and above
 * all the uninstall. Each test fills the database and the folders, sets the fake server's replies,
 * calls the library and compares the status as JSON, the recorded events, the log and the files
 * left. An uninstall goes on after its call has returned, so tests wait for the UI event that ends
 * it before they look at the results. Many of them guard one rule: files of the user's are not
 * deleted.
 */
#include "games/library.h"

#include "common/json_writer.h"
#include "database/file.h"
#include "games/downloads/install_folder.h"
#include "games/downloads/pellum_data.h"
#include "games/scan.h"
#include "testing/catalogue.h"
#include "testing/client_test.h"

namespace games::library {
namespace {

namespace fs = std::filesystem;
namespace install_type = database::install_type;
namespace transient = database::transient;
using namespace testing;
using namespace std::chrono_literals;
using common::block_on;
using database::Platform;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using fakes::eventually;
using fakes::outcome_of;
using fakes::put_file;
using fakes::Reply;
using fakes::store_installed_game;

// A status is written as a pair, the stored one first and the transient one second, with null for
// one that is absent.
const std::string kRemote = R"([{"type":"Remote"},null])";

// The path goes into the JSON as it is, without escaping, so the folders used with this must not
// contain quotes or backslashes.
std::string installed(std::string_view type, std::string_view version, const fs::path& folder) {
  return fmt::format(
      R"([{{"type":"Installed","install_type":{{"type":"{}"}},"version_id":"{}","install_dir":"{}","update_available":false}},null])",
      type, version, folder.native());
}

// An event is recorded as its name, a space and its JSON payload. Both arguments are JSON text
// already, and the default version is the literal null.
std::string update(std::string_view status, std::string_view version = "null") {
  return fmt::format(R"(update_game/g {{"game_id":"g","status":{},"version":{}}})", status, version);
}

// Gives the tests short ways to read a status, set a transient one, complete a download and start
// an uninstall. Borrows of the database are taken within single expressions, so none is still held
// when the library takes its own.
class Library : public fakes::ClientTest {
 protected:
  static std::string status(const std::string& game_id = "g") {
    return common::json::write(get_game_status(borrow_data()->applications, game_id));
  }
  static void set_transient(DownloadableMetadata meta, database::TransientGameStatus status) {
    set_transient_status(borrow_data_mut()->applications.transientStatuses, std::move(meta),
                         std::move(status));
  }

  // "ok" means only that the uninstall was accepted or that there was nothing to do. What becomes
  // of the files is known once the events have arrived.
  std::string uninstall() const { return outcome_of(start_uninstall({"g"}, app.handle)); }
  std::string complete(const DownloadableMetadata& meta) const {
    return outcome_of(block_on(on_game_complete(meta, "/dir", chosen, app.handle)));
  }

  const fs::path games_dir = data_root / "games";
  // Tests put this configuration into completions and state files, then look for it in what the
  // library recorded.
  const UserConfiguration chosen{"wrap {}", "proton", std::nullopt, true};
};

TEST_F(Library, TransientStatusHidesTheStoredOne) {
  EXPECT_EQ(status(), "[null,null]");
  store_installed_game("g", "v", "/dir", install_type::SetupRequired{});
  // A transient status belongs to the whole metadata, not to the id alone: one for a DLC of "g"
  // leaves the status of the game itself visible.
  set_transient({.id = "g", .download_type = database::DownloadType::Dlc}, transient::Running{});
  EXPECT_EQ(status(), installed("SetupRequired", "v", "/dir"));
  set_transient({"g"}, transient::Downloading{"w"});
  EXPECT_EQ(status(), R"([null,{"type":"Downloading","version_id":"w"}])");

  // Recording the partial install also ends the transient Downloading, as the null in the event
  // shows. The event is sent because a handle is passed; the scan passes nullptr and stays silent.
  set_partially_installed(borrow_data_mut()->applications, {"g", "w"}, "/new", &app.handle, chosen);
  EXPECT_THAT(app.ui->events(), ElementsAre(update(installed("PartiallyInstalled", "w", "/new"))));
}

// The web UI follows the same rule; these are its cases too.
TEST(GameUpdateEventName, EscapesAllButLettersDigitsAndThreeMarksAndNeverJoinsTwoIds) {
  // Each byte outside the permitted set becomes a colon and two upper-case hex digits, so "é", two
  // bytes in UTF-8, gives ":C3:A9". The colon is escaped as well, which keeps the ids "a:b" and
  // "a:3Ab" apart: they become "a:3Ab" and "a:3A3Ab".
  for (const auto& [id, name] : {std::pair{"g", "update_game/g"},
                                 {"Ab-9/_", "update_game/Ab-9/_"},
                                 {"a:b", "update_game/a:3Ab"},
                                 {"a:3Ab", "update_game/a:3A3Ab"},
                                 {"a b.c", "update_game/a:20b:2Ec"},
                                 {"é", "update_game/:C3:A9"},
                                 {"", "update_game/"}}) {
    EXPECT_EQ(game_update_event_name(id), name) << id;
  }
}

TEST_F(Library, OddGameIdsAndMissingVersionRecordsAreAnnouncedAllTheSame) {
  store_installed_game("g", "v", "/dir");
  // The status still says that version v is installed, but its details are gone. The event must go
  // out all the same, with null for the version and one line in the log.
  borrow_data_mut()->applications.gameVersions.clear();
  announce_game(app.handle, borrow_data()->applications, "g");
  announce_game(app.handle, borrow_data()->applications, "a.b é:/-_");
  EXPECT_THAT(app.ui->events(),
              ElementsAre(update(installed("Installed", "v", "/dir")),
                          StartsWith(R"(update_game/a:2Eb:20:C3:A9:3A/-_ {"game_id":"a.b é:/-_")")));
  EXPECT_THAT(log.lines("games::library"), ElementsAre(HasSubstr("doesn't have version information")));
}

TEST_F(Library, CompletionInstallsTheVersionWithTheUsersConfiguration) {
  store_installed_game("g", "old", "/old");
  // The version id in the reply differs from the "v" that was asked for. The status must name "v",
  // while the record keeps what the server sent.
  GameVersion version{.game_id = "g",
                      .version_id = "server's own id",
                      .only_setup = true,
                      .setups = {{"setup", Platform::Linux}}};
  server.api("GET", "game/g/version/v", Reply{201, common::json::write(version)});
  // Set only after the reply has been encoded, so the server's copy lacks it; from here on this is
  // the record expected after completion has added the user's choice.
  version.user_configuration = chosen;

  // The only setup is for Linux, so the same version counts as installed for Windows but still
  // needs its setup run for Linux.
  for (const auto& [platform, type] :
       {std::pair{Platform::Windows, "Installed"}, {Platform::Linux, "SetupRequired"}}) {
    app.ui->clear();
    set_transient({"g"}, transient::Downloading{"v"});
    ASSERT_EQ(complete({"g", "v", platform}), "ok");
    EXPECT_EQ(status(), installed(type, "v", "/dir"));
    EXPECT_THAT(app.ui->events(),
                ElementsAre(update(status(), common::json::write(version)), "update_library null"));
  }
  // Read back from the file and not from memory, which shows that completion has saved the
  // database. The record of the older version is kept beside the new one.
  const auto saved = database::interface::load_database(data_root / "pellum.db").value().value().applications;
  EXPECT_EQ(installed_version_record(saved, "g"), version);
  EXPECT_TRUE(saved.gameVersions.contains("old"));
}

TEST_F(Library, FailedCompletionChangesNothing) {
  set_transient({"g"}, transient::Downloading{"v"});
  // An empty 204 and an HTML page both fail as JSON, whatever their status code; only an error in
  // the server's own format has its message passed on.
  for (const auto& [reply, error] :
       {std::pair{Reply{204}, "error decoding response body: EOF"},
        {Reply{404, "<html>"}, "error decoding response body: expected value"},
        {fakes::server_error(404, "gone"), "server returned an invalid response: 404, gone"}}) {
    server.api("GET", "game/g/version/v", reply);
    EXPECT_THAT(complete({"g", "v"}), StartsWith(error));
  }
  // The game still counts as downloading, with no installed version and no event, so a failure
  // leaves no half-made install behind.
  EXPECT_THAT(status(), HasSubstr("Downloading"));
  EXPECT_THAT(borrow_data()->applications.installedGameVersion, IsEmpty());
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Library, PlaytimeIsAcceptedByAny2xx) {
  fakes::serve_library(server, {});
  // The largest 64-bit value has to arrive with all its digits, which it would not if it passed
  // through a floating-point number.
  EXPECT_EQ(outcome_of(block_on(report_playtime("g", UINT64_MAX))), "ok");
  const fakes::Request request = server.requests().at(0);
  EXPECT_EQ(request.target, "/api/v1/client/playtime/g?");
  EXPECT_EQ(request.body, R"({"seconds":18446744073709551615})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // 299 and 300 are the two sides of the limit. The body of a successful reply is not parsed, so
  // "anything" does no harm.
  for (const auto& [reply, outcome] :
       {std::pair{Reply{299, "anything"}, "ok"},
        {fakes::server_error(300, "no"), "server returned an invalid response: 300, no"},
        {Reply{500, "<html>"}, "error decoding response body"}}) {
    server.api("POST", "playtime/g", reply);
    EXPECT_THAT(outcome_of(block_on(report_playtime("g", 0))), StartsWith(outcome));
  }
  use_server(unreachable.url());
  EXPECT_THAT(outcome_of(block_on(report_playtime("g", 0))),
              StartsWith("Failed to connect to Pellum server."));
}

TEST_F(Library, ScanRecordsUnknownGamesWhereItFindsThem) {
  // The base path inside the state file is "/home", unlike the folder it lies in, so a scan that
  // trusted the file would record the wrong place.
  const auto put_state = [&](const fs::path& folder, const std::string& game_id) {
    put_file(folder / ".pellumdata",
             downloads::pellum_data::encode({game_id, "v", Platform::Linux, chosen, {}, "/home"}));
  };
  const fs::path second = sandbox / "second";
  // The first folder does not exist and must not keep the others from being walked. The order
  // matters too: "g" is found in games_dir and in second, and the first find is recorded.
  borrow_data_mut()->applications.installDirs = {sandbox / "missing", games_dir, second};
  borrow_data_mut()->applications.gameStatuses["known"] = database::stored::Remote{};
  put_state(games_dir / "first", "g");
  put_state(second / "again", "g");
  put_state(second / "other", "h");
  put_state(second / "known", "known");
  // The scan looks only at the direct entries of an install folder, so a state file two levels
  // down is not found.
  put_state(second / "too" / "deep", "deep");
  put_file(second / "broken" / ".pellumdata", "junk");
  // An entry that is no folder has no state file beneath it and is passed over without a warning.
  put_file(second / "plain file", "");

  scan::scan_install_dirs();
  EXPECT_EQ(status("g"), installed("PartiallyInstalled", "v", games_dir / "first"));
  EXPECT_EQ(status("h"), installed("PartiallyInstalled", "v", second / "other"));
  EXPECT_EQ(status("known"), kRemote);
  EXPECT_EQ(status("deep"), "[null,null]");
  EXPECT_EQ(borrow_data()->applications.installedGameVersion.at("h").target_platform, Platform::Linux);
  EXPECT_THAT(
      log.lines("games::scan"),
      ElementsAre(
          "warning: .pellumdata exists for broken, but couldn't read it. is it corrupted? Failed to decode "
          "pellum data: incompatible version"));
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

// The user's files cannot be told from the game's without the server: the game waits for repair or another
// uninstall, and is never offered for launch.
TEST_F(Library, AnUninstallCutShortInTheUsersFolderNeedsRepairWhileTheServerIsAway) {
  const fs::path folder = games_dir / "g";
  const downloads::pellum_data::PellumData state{"g", "v", Platform::Linux, chosen, {}, folder};
  borrow_data_mut()->applications.installDirs = {games_dir};
  put_file(folder / ".pellumdata", encode(state));
  // This mark tells the next start that an uninstall was cut short. The mark of a folder made by
  // the client is absent, so the files cannot simply all be deleted.
  put_file(folder / downloads::install_folder::kRemovalMarkName, "");
  put_file(folder / "mine", "mine");
  const auto files = fakes::file_texts(folder);
  store_installed_game("g", "v", folder);
  store_installed_game("h", "v", games_dir / "h");
  // Without a file list from the server the uninstall cannot go on, and it must stop before it
  // deletes anything.
  server.api("GET", "game/manifest", fakes::server_error(503, "down"));

  finish_interrupted_uninstalls(app.handle);
  ASSERT_TRUE(ui_hears("update_game/g", 2));
  EXPECT_THAT(app.ui->events("uninstall_error"), ElementsAre(HasSubstr("so nothing is deleted")));
  EXPECT_EQ(status(), installed("PartiallyInstalled", "v", folder));
  // The JSON form of the status names only the type of install, so the configuration has to be
  // read from the stored value itself.
  EXPECT_EQ(std::get<database::install_type::PartiallyInstalled>(
                std::get<database::stored::Installed>(borrow_data()->applications.gameStatuses.at("g"))
                    .install_type)
                .configuration,
            chosen);
  // The removal mark is among these files, so a later start can still see that the uninstall is
  // unfinished.
  EXPECT_EQ(fakes::file_texts(folder), files);
  EXPECT_EQ(status("h"), installed("Installed", "v", games_dir / "h"));
}

// An interrupted rewrite of the state file leaves a file of its own, which the next start and an uninstall
// take.
TEST_F(Library, StateFileLeftoversGoAtTheScanAndTheUninstall) {
  const std::string leftover = ".pellumdata.tmp-Ab12Cd";
  const downloads::pellum_data::PellumData state{"g", "v", Platform::Linux, chosen, {}, games_dir / "g"};
  borrow_data_mut()->applications.installDirs = {games_dir};
  put_file(games_dir / "g" / ".pellumdata", encode(state));
  put_file(games_dir / "g" / "bin" / "game", "game");
  put_file(games_dir / "g" / leftover, "half");
  // The first write cut short: no state file yet.
  put_file(games_dir / "bare" / leftover, "half");
  put_file(games_dir / "bare" / "mine", "mine");
  scan::scan_install_dirs();
  // Both leftovers are gone, also the one in a folder without a state file, and nothing else has
  // been touched.
  EXPECT_EQ(fakes::file_texts(games_dir),
            (std::map<std::string, std::string>{
                {"bare/mine", "mine"}, {"g/.pellumdata", encode(state)}, {"g/bin/game", "game"}}));

  put_file(games_dir / "g" / leftover, "half");
  // The folder has no mark of the client's own, so the uninstall needs this list. It names the one
  // game file; the state file and the leftover are the client's, and the folder goes because
  // nothing else is in it.
  server.api("GET", "game/manifest",
             {.body = common::json::write(downloads::DownloadInformation{.fileList = {{"bin/game", "v"}}})});
  EXPECT_EQ(uninstall(), "ok");
  ASSERT_TRUE(ui_hears("update_library"));
  EXPECT_FALSE(fs::exists(games_dir / "g"));
}

TEST_F(Library, UninstallRemovesTheFolderWithoutFollowingLinks) {
  // With this mark the client made the folder itself, so all of it may be deleted without asking
  // the server for a list.
  put_file(games_dir / "g" / downloads::install_folder::kOwnedMarkName, "");
  put_file(games_dir / "g" / "bin" / "game", "");
  put_file(sandbox / "saves" / "slot", "precious");
  fs::create_directory_symlink(sandbox / "saves", games_dir / "g" / "saves");

  // The second time the folder is gone already.
  for (const std::size_t errors : {0, 1}) {
    // The events are cleared for each round but the log is not. The first round must leave no
    // error and the second exactly one, for the missing folder, and the game is forgotten both
    // times.
    app.ui->clear();
    store_installed_game("g", "v", games_dir / "g");
    EXPECT_EQ(uninstall(), "ok");
    ASSERT_TRUE(ui_hears("update_library"));
    EXPECT_THAT(app.ui->events(), ElementsAre(update(R"([null,{"type":"Uninstalling"}])"), update(kRemote),
                                              "update_library null"));
    EXPECT_THAT(log.lines("games::library"), Contains(StartsWith("error: ")).Times(errors));
  }
  EXPECT_TRUE(fs::is_empty(games_dir));
  EXPECT_EQ(fakes::file_text(sandbox / "saves" / "slot"), "precious");
  EXPECT_THAT(borrow_data()->applications.installedGameVersion, IsEmpty());
  // Only the link between game and installed version is dropped; the details of the version stay
  // in the database.
  EXPECT_TRUE(borrow_data()->applications.gameVersions.contains("v"));
}

// Without the mark, the folder held the user's files before the first install.
TEST_F(Library, UninstallOfAFolderThatTheClientDidNotMakeDeletesOnlyWhatTheVersionsList) {
  using Lists = std::map<std::string, downloads::FileList>;
  const fs::path folder = games_dir / "g";
  // "saves" is the user's folder where the version has a file, "linked" their link to a folder elsewhere.
  const Lists both{
      {"v2", {{"bin/game", "v2"}, {"both", "v1"}, {"link", "v2"}, {"saves", "v2"}, {"linked/mine", "v2"}}},
      {"v1", {{"bin/game", "v1"}, {"both", "v1"}, {"old", "v1"}}}};
  const std::set<std::string> theirs{"mine", "saves/slot", "linked"};
  // Builds the same folder afresh for each case and returns its contents. Each regular file holds
  // its own name as text, so one that is overwritten or swapped shows up in the comparison.
  const auto put_folder = [&](const std::string& game_id) {
    downloads::pellum_data::PellumData state{game_id, "v2", Platform::Linux, chosen, {}, folder};
    // Names the version before, whose list is then wanted as well: "old" appears only there.
    state.previously_installed_version = "v1";
    fs::remove_all(folder);
    for (const char* name : {"mine", "saves/slot", "bin/game", "both", "old"}) put_file(folder / name, name);
    put_file(folder / ".pellumdata", encode(state));
    // The version lists "link", so the link itself is deleted but not the file it leads to.
    // Through "linked" the listed "linked/mine" would be that same outside file, which must
    // survive.
    fs::create_symlink(sandbox / "mine", folder / "link");
    fs::create_directory_symlink(sandbox.path(), folder / "linked");
    return fakes::file_texts(folder);
  };
  struct Case {
    Lists served;
    std::string game_id;  // Of the state file.
    std::set<std::string> also_kept;
    bool stays_installed = false;  // With every file.
  };
  // In the second case "both" still goes, since the list of v2 names it although its content dates
  // from v1; "old" stays. In the last case the state file belongs to another game, so the whole
  // folder is left alone and only the record of "g" is dropped.
  const Case cases[] = {
      {both, "g", {}},
      // What the version before wrote and the update could not clean up stays when its list is gone too.
      {{{"v2", both.at("v2")}}, "g", {"old"}},
      // Without the installed version's list no file of the game can be told from the user's.
      {{}, "g", {}, true},
      {{{"v1", both.at("v1")}}, "g", {}, true},
      {both, "another", {"bin/game", "both", "old", "link", ".pellumdata"}},
  };
  put_file(sandbox / "mine", "outside");
  std::size_t round = 0;
  for (const auto& [served, game_id, also_kept, stays_installed] : cases) {
    ++round;
    std::map<std::string, std::string> left = put_folder(game_id);
    // The expected files start as the whole folder. If the game is really uninstalled, all but the
    // user's files and those the case keeps are taken out.
    if (!stays_installed) {
      std::erase_if(left, [&](const auto& file) {
        return !theirs.contains(file.first) && !also_kept.contains(file.first);
      });
    }
    // The handler keeps its own copy of the lists, as the server calls it later and for each
    // version asked for.
    server.api("GET", "game/manifest", [served](const fakes::Request& request) {
      for (const auto& [version, files] : served) {
        // The ampersand ends the value, so a version whose name merely begins with this one would
        // not match.
        if (request.target.contains("version=" + version + '&'))
          return Reply{200, common::json::write(downloads::DownloadInformation{.fileList = files})};
      }
      return fakes::server_error(404, "no such version");
    });
    app.ui->clear();
    log.clear();
    store_installed_game("g", "v2", folder);
    EXPECT_EQ(uninstall(), "ok");
    // The first of the two events announces the uninstall, the second the status in which the game
    // ends up.
    ASSERT_TRUE(ui_hears("update_game/g", 2)) << round;
    if (stays_installed) {
      EXPECT_THAT(
          app.ui->events(),
          ElementsAre(
              update(R"([null,{"type":"Uninstalling"}])"),
              // Told, besides the log.
              StartsWith(R"(uninstall_error "cannot uninstall game ID g: without the server's list)"),
              StartsWith(fmt::format(
                  R"(update_game/g {{"game_id":"g","status":{},"version":{{"gameId":"g","versionId":"v2",)",
                  installed("Installed", "v2", folder)))))
          << round;
      EXPECT_EQ(status(), installed("Installed", "v2", folder)) << round;
      EXPECT_THAT(
          log.lines("games::library"),
          Contains(StartsWith("error: cannot uninstall game ID g: without the server's list of the "
                              "files of version v2, the game's files in " +
                              folder.native() + " cannot be told from the user's, so nothing is deleted")))
          << round;
    } else {
      ASSERT_TRUE(ui_hears("update_library")) << round;
      EXPECT_EQ(status(), kRemote) << round;
    }
    EXPECT_EQ(fakes::file_texts(folder), left) << round;
    // A folder that the deletion leaves empty goes too: "bin" held nothing but the game file.
    EXPECT_EQ(fs::exists(folder / "bin"), stays_installed || also_kept.contains("bin/game")) << round;
    EXPECT_EQ(fakes::file_text(sandbox / "mine"), "outside");
  }
}

// The lists are asked for together, within one wait: a silent server keeps the game uninstalling for 30 s in
// all, not for 30 s a version.
TEST_F(Library, UninstallAsksForTheFileListsTogetherAndWaitsThirtySecondsInAll) {
  fakes::ManualClock& clock = fakes::ManualClock::install();
  const fs::path folder = games_dir / "g";
  downloads::pellum_data::PellumData state{"g", "v2", Platform::Linux, chosen, {}, folder};
  state.previously_installed_version = "v1";
  put_file(folder / ".pellumdata", encode(state));
  put_file(folder / "bin" / "game", "");
  const std::map<std::string, std::string> before = fakes::file_texts(folder);
  const auto silent = std::make_shared<fakes::Gate>();
  // The gate is never opened, so every request for a list hangs until the client gives up.
  server.api("GET", "game/manifest", Reply{.fault = {.gate = silent}});
  store_installed_game("g", "v2", folder);
  EXPECT_EQ(uninstall(), "ok");
  // Both requests have to be waiting before the clock moves; if the lists were asked for one after
  // the other, the second would not arrive.
  ASSERT_TRUE(eventually([&] { return silent->arrivals() == 2; }));
  // The clock may be advanced only once the client sleeps on it, or its 30 s would start after the
  // jump and never run out.
  ASSERT_TRUE(clock.await_sleeper(30s));
  clock.advance(30s);

  ASSERT_TRUE(ui_hears("update_game/g", 2));
  EXPECT_EQ(status(), installed("Installed", "v2", folder));
  EXPECT_EQ(fakes::file_texts(folder), before);
  EXPECT_THAT(log.lines("games::library"), Contains(EndsWith("reached: the server did not answer in time")));
}

TEST_F(Library, UninstallOfAFolderThatIsALinkRemovesOnlyTheLink) {
  put_file(sandbox / "elsewhere" / "file", "precious");
  fs::create_directory_symlink(sandbox / "elsewhere", games_dir / "link");
  store_installed_game("g", "v", games_dir / "link");
  EXPECT_EQ(uninstall(), "ok");
  ASSERT_TRUE(ui_hears("update_library"));
  // symlink_status looks at the link itself and not at the folder it leads to, which still exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(games_dir / "link")));
  EXPECT_EQ(fakes::file_text(sandbox / "elsewhere" / "file"), "precious");
}

// Its install directory may have been taken off the list, or the database may be damaged.
TEST_F(Library, UninstallOfAnyFolderButAGamesOwnForgetsTheGameAndTouchesNothing) {
  const fs::path outer = sandbox / "outer";
  ::setenv("HOME", (outer / "users" / "ann").c_str(), 1);
  // The trailing slash on the first folder and the nesting of the third in the second are
  // deliberate: paths have to be compared by their parts, and a folder above an install folder
  // must be refused as well.
  borrow_data_mut()->applications.installDirs = {games_dir / "", outer, outer / "more" / "nested"};
  const std::vector<fs::path> kept{games_dir / "other" / "file", data_root / "games2" / "file",
                                   outer / "more" / "file", outer / "users" / "ann" / "file"};
  for (const fs::path& file : kept) put_file(file, "");

  std::size_t round = 0;
  // These are, in turn, an install folder itself, the same by way of "..", a folder beside it, one
  // that shares only the start of its name, a relative and an empty path, one that contains
  // another install folder, one that contains the home folder and the home folder itself.
  for (const fs::path& folder :
       {games_dir, games_dir / "g" / "..", games_dir / ".." / "logs", data_root / "games2",
        fs::path("relative"), fs::path(""), outer / "more", outer / "users", outer / "users" / "ann"}) {
    store_installed_game("g", "v", folder);
    EXPECT_EQ(uninstall(), "ok") << folder;
    // The events are not cleared between the rounds, so each waits for one more library update
    // than the last.
    ASSERT_TRUE(ui_hears("update_library", ++round));
    EXPECT_EQ(status(), kRemote);
  }
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(data_root / "logs"));
}

TEST_F(Library, UninstallLeavesBusyAndUninstalledGamesAsTheyAre) {
  // The game is not known at all here, and has the status Remote in the next call; both times
  // there is nothing to uninstall, which is no error.
  EXPECT_EQ(uninstall(), "ok");
  borrow_data_mut()->applications.gameStatuses["g"] = database::stored::Remote{};
  EXPECT_EQ(uninstall(), "ok");
  EXPECT_EQ(status(), kRemote);

  put_file(games_dir / "g" / "game", "");
  store_installed_game("g", "v", games_dir / "g");
  for (const auto& busy : std::initializer_list<database::TransientGameStatus>{
           transient::Queued{}, transient::Downloading{}, transient::Updating{}, transient::Running{}}) {
    set_transient({"g"}, busy);
    EXPECT_THAT(uninstall(), StartsWith("Cannot uninstall game ID g while"));
  }
  // An uninstall already under way is not refused like the other states, but no second one starts:
  // the list of events is still empty at the end.
  set_transient({"g"}, transient::Uninstalling{});
  EXPECT_EQ(uninstall(), "ok");
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

}  // namespace
}  // namespace games::library
