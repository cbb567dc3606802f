/*
 * Checks the library, game, version and uninstall commands against a fake server, with the
 * database and the cache in a test directory. A fetch fills the cache and gives games a status in
 * the database; later calls read both, and so can answer without the server. The tests therefore
 * often fetch once, clear the list of requests or change what the server offers, and ask again to
 * see where the answer came from. The last fixture measures how much memory repeated refreshes
 * keep.
 */
#include "src/commands/library.h"

#include <fstream>

#include "common/runtime.h"
#include "database/file.h"
#include "games/library.h"
#include "remote/cache.h"
#include "src/commands/collections.h"
#include "src/connectivity.h"
#include "testing/catalogue.h"
#include "testing/client_test.h"
#include "testing/invoke.h"

namespace pellum_app_lib::commands {
namespace {

using namespace testing;
using client::app_state::AppStatus;
using common::block_on;
using common::json::write;
using database::Platform;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using fakes::sample_collection;
using fakes::sample_game;
using fakes::server_error;
using fakes::store_installed_game;
using ::games::FetchLibraryResponse;
using ::games::Game;
using ServerReply = fakes::Reply;

const std::string kGameG = R"({"gameId":"g"})";

class Games : public fakes::ClientTest {
 protected:
  // Lets a failed connection move the app to Offline, which the offline test waits for.
  Games() { connectivity::follow(app.handle); }

  // The reply, or "error: " and the error.
  static std::string shown(const Reply& reply) { return reply ? *reply : "error: " + reply.error(); }

  // Goes through the command's JSON arguments, so how they are read is tested too. The helpers
  // game and options call the functions directly and bring the reply into the same text form.
  std::string library(const char* arguments = "{}") const {
    return fakes::call_row(app.handle, "fetch_library", arguments);
  }
  std::string refresh() const { return library(R"({"hardRefresh":true})"); }
  std::string game() const { return shown(block_on(fetch_game(app.handle, "g"))); }
  std::string options() const { return shown(block_on(fetch_game_version_options(app.handle, "g"))); }

  const Game g = sample_game("g"), h = sample_game("h"), tool = sample_game("tool", "Tool");
};

TEST_F(Games, LibraryComesFromTheServerThenFromTheCacheUntilAHardRefresh) {
  store_installed_game("h", "v", "/h");
  // The same game is listed twice on purpose: the answer must keep the duplicate.
  fakes::serve_library(server, {g, g}, {sample_collection({h, tool})});
  const std::string first = library();
  EXPECT_EQ(first, fmt::format(R"({{"library":[{0},{0}],"collections":[{1}],"other":[],"missing":[]}})",
                               write(g), write(sample_collection({h, tool}))));
  // A game named by a collection alone gets a status and a cached record as well, while the
  // installed one below keeps its status instead of being set to Remote.
  EXPECT_EQ(write(borrow_data()->applications.gameStatuses.at("tool")), R"({"type":"Remote"})");
  EXPECT_TRUE(::games::library::is_fully_installed(borrow_data()->applications, "h"));
  EXPECT_EQ(::games::get_cached_game("tool"), tool);

  // The server now offers something else, so an answer equal to the first must be the cached one.
  // A null or false hardRefresh means the same as none.
  fakes::serve_library(server, {h});
  for (const char* arguments : {"{}", R"({"hardRefresh":null})", R"({"hardRefresh":false})"})
    EXPECT_EQ(library(arguments), first);
  // Both requests date from the first call, one for the library and one for the collections.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(refresh(), write(FetchLibraryResponse{{h}}));
}

TEST_F(Games, InstalledGamesThatNoListNamesAreSortedAndNeverDeleted) {
  fakes::serve_library(server, {g, tool});
  refresh();
  fakes::put_file(data_root / "games/Tomb Run/game", "");
  // Four installed games that the server will no longer list: two with a cached record, one
  // without, and one whose status is set back to Remote next and which then appears in neither
  // list.
  for (const char* id : {"g", "tool", "uncached", "reset"})
    store_installed_game(id, "v", data_root / "games/Tomb Run");
  borrow_data_mut()->applications.gameStatuses["reset"] = database::stored::Remote{};

  fakes::serve_library(server, {});
  // With no cached record the entry is rebuilt from the installation: the last part of its
  // directory, "Tomb Run", serves as both name and library path.
  const Game rebuilt{.id = "uncached", .type = "Game", .mName = "Tomb Run", .libraryPath = "Tomb Run"};
  // The type decides the list: the tool goes to other, the games to missing.
  EXPECT_EQ(refresh(), write(FetchLibraryResponse{.other = {tool}, .missing = {g, rebuilt}}));
  EXPECT_THAT(log.lines("pellum_app_lib::games"),
              Contains(StartsWith(
                  "warning: uncached is installed, but encountered error fetching its error: Cache Error")));
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Games, OfflineLibraryHoldsOnlyWhatCanBePlayed) {
  // Nothing has been cached yet, so being offline leaves an error and not an empty library.
  app.set_status(AppStatus::Offline);
  EXPECT_THAT(refresh(), StartsWith("error: Cache Error: "));
  app.set_status(AppStatus::SignedIn);
  fakes::serve_library(server, {g, h, tool}, {sample_collection({h, g}), sample_collection({tool})});
  refresh();
  // A game that still needs its setup counts as playable, a partly installed one does not. So h
  // drops out of the library and out of its collection.
  store_installed_game("g", "v", "/g", database::install_type::SetupRequired{});
  store_installed_game("h", "v", "/h", database::install_type::PartiallyInstalled{});

  server.forget_requests();
  borrow_data_mut()->settings.forceOffline = true;
  // A collection that loses its last playable game stays in the list, empty.
  const FetchLibraryResponse playable{{g}, {sample_collection({g}), sample_collection({})}};
  EXPECT_EQ(refresh(), write(playable));
  EXPECT_EQ(block_on(fetch_collections(true, app.state())), playable.collections);
  EXPECT_THAT(server.requests(), IsEmpty());

  borrow_data_mut()->settings.forceOffline = false;
  use_server(unreachable.url());
  EXPECT_THAT(refresh(), StartsWith("error: Failed to connect to Pellum server."));
  // The first failure is reported as an error and changes the status; the refresh after it answers
  // from the cache. Without this wait that refresh could still try the server.
  ASSERT_TRUE(status_becomes(AppStatus::Offline));
  EXPECT_EQ(refresh(), write(playable));
}

TEST_F(Games, FailedLibraryFetchLeavesNothingBehind) {
  const struct {
    const char* path;
    ServerReply reply;
    std::string error;
  } cases[] = {
      {"user/library", server_error(403, "no"), "server returned an invalid response: 403, no"},
      {"user/library",
       {503, "<html>"},
       "server returned an invalid response: 503, Invalid response from server."},
      {"user/library", {429, ""}, "server returned an invalid response: 429, Invalid response from server."},
      {"user/library",
       {502, "Bad Gateway"},
       "server returned an invalid response: 502, Invalid response from server."},
      {"user/library", {204, ""}, "server returned an invalid response: 204, Invalid response from server."},
      {"user/library", {200, "[{}]"}, "error decoding response body: missing field `id`"},
      {"collection", server_error(500, "no"), "error decoding response body: invalid type: map"},
  };
  for (const auto& c : cases) {
    // Both routes are set to work first and then one is overridden, so a row fails for its own
    // reason and not because of the row before it.
    fakes::serve_library(server, {g});
    server.api("GET", c.path, c.reply);
    EXPECT_THAT(refresh(), StartsWith("error: " + c.error));
  }
  // A failed fetch must store nothing, neither a status nor a cache file, or a later offline start
  // would show half a library.
  EXPECT_THAT(borrow_data()->applications.gameStatuses, IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(data_root / "cache"));
  // Seven cases but five lines, which matches the five refused statuses of the library; the two
  // decoding errors are not logged here.
  EXPECT_EQ(log.lines("pellum_app_lib::games").size(), 5u);

  // The collections are judged by their body and not by their status: a 500 with a valid empty
  // list is accepted, whereas the 500 above failed because its body was an object.
  server.api("GET", "collection", ServerReply{500, "[]"});
  EXPECT_EQ(refresh(), write(FetchLibraryResponse{{g}}));
  std::filesystem::remove_all(data_root / "cache");
  EXPECT_THAT(refresh(), StartsWith("error: Cache Error: "));
  borrow_data_mut()->auth.reset();
  EXPECT_THAT(refresh(), EndsWith("Authorisation not initialised"));
}

TEST_F(Games, GameIsAskedForOnceAndShownWithItsLocalState) {
  borrow_data_mut()->settings.forceOffline = true;
  EXPECT_THAT(game(), StartsWith("error: Cache Error: "));
  borrow_data_mut()->settings.forceOffline = false;
  // No route for the game has been set up yet, and the command words that case differently from a
  // server error.
  EXPECT_EQ(game(), "error: could not find game on server: g");
  server.api("GET", "game/g", server_error(500, "down"));
  EXPECT_EQ(game(), "error: server returned an invalid response: 500, down");
  EXPECT_THAT(borrow_data()->applications.gameStatuses, IsEmpty());

  fakes::serve_library(server, {g});
  EXPECT_EQ(game(), R"({"game":)" + write(g) + R"(,"status":[{"type":"Remote"},null],"version":null})");

  server.forget_requests();
  store_installed_game("g", "v", "/g");
  const std::string online = game();
  EXPECT_THAT(online,
              AllOf(HasSubstr(R"("status":[{"type":"Installed")"), HasSubstr(R"("version":{"gameId":"g")")));
  borrow_data_mut()->settings.forceOffline = true;
  EXPECT_EQ(game(), online);
  // The requests were cleared before the online call as well, so the cached record answered both
  // calls.
  EXPECT_THAT(server.requests(), IsEmpty());
}

// The library page asks for every game of the library in turn: for one the library fetch has cached and
// given a status, that must not cost a rewrite of the database or of the cached record.
// The end of a write borrow rewrites the database: a refresh that finds every game known takes none.
TEST_F(Games, ARefreshOfKnownGamesLeavesTheDatabaseFileAlone) {
  fakes::serve_library(server, {g});
  refresh();
  const std::filesystem::path db_file = data_root / "pellum.db";
  // Dating the file a day back makes a rewrite visible however fast the test runs.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(db_file, long_ago);
  EXPECT_EQ(refresh(), write(FetchLibraryResponse{{g}}));
  EXPECT_EQ(std::filesystem::last_write_time(db_file), long_ago);

  // The counterpart: one unknown game is enough for a write. The file is then loaded again, so the
  // check is on what reached the disk and not on memory.
  fakes::serve_library(server, {g, h});
  EXPECT_EQ(refresh(), write(FetchLibraryResponse{{g, h}}));
  EXPECT_NE(std::filesystem::last_write_time(db_file), long_ago);
  EXPECT_EQ(write(database::interface::load_database(db_file).value()->applications.gameStatuses),
            R"({"g":{"type":"Remote"},"h":{"type":"Remote"}})");
}

TEST_F(Games, KnownCachedGameIsAnsweredWithoutWriting) {
  fakes::serve_library(server, {g});
  refresh();
  server.forget_requests();
  const std::filesystem::path db_file = data_root / "pellum.db";
  const std::filesystem::path cached = remote::cache::cache_file_path(data_root / "cache", "game/g");
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  // First the database, then the cached record; true means rewritten since age_files last dated
  // them back.
  const auto written = [&] {
    return std::pair{std::filesystem::last_write_time(db_file) != long_ago,
                     std::filesystem::last_write_time(cached) != long_ago};
  };
  const auto age_files = [&] {
    std::filesystem::last_write_time(db_file, long_ago);
    std::filesystem::last_write_time(cached, long_ago);
  };

  age_files();
  const std::string answer =
      R"({"game":)" + write(g) + R"(,"status":[{"type":"Remote"},null],"version":null})";
  EXPECT_EQ(game(), answer);
  EXPECT_EQ(written(), std::pair(false, false));

  // Without a stored status the fetch gives it one, on disk at once.
  borrow_data_mut()->applications.gameStatuses.clear();
  // This has to follow the clearing above, because the end of that write borrow rewrites the
  // database itself and would be taken for the fetch's write.
  age_files();
  EXPECT_EQ(game(), answer);
  EXPECT_EQ(written(), std::pair(true, false));
  EXPECT_EQ(write(database::interface::load_database(db_file).value()->applications.gameStatuses),
            R"({"g":{"type":"Remote"}})");
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(Games, VersionOptionsAreThoseThisHostCanLaunch) {
  fakes::install_process_manager({Platform::Linux});
  fakes::serve_version_options(server, "g",
                               {{"c", Platform::Linux}, {"b", Platform::macOS}, {"a", Platform::Linux}});
  // The pattern wants c before a, so the server's order is kept, and the macOS version between
  // them is left out.
  EXPECT_THAT(options(),
              AllOf(ContainsRegex(R"("versionId":"c".*"versionId":"a")"), Not(HasSubstr("macOS"))));

  store_installed_game("g", "v 1", "/g");
  // A 201 is not taken as success: its body is read as the server's error record, and an empty
  // array lacks the three elements of one.
  server.api("GET", "game/g/versions", ServerReply{201, "[]"});
  EXPECT_THAT(options(), HasSubstr("expected struct PellumServerError with 3 elements"));
  // The installed version is sent along as the previous one, empty when there is none. It is
  // form-encoded, so "v 1" becomes "v+1".
  EXPECT_THAT(server.requests(),
              ElementsAre(Field(&fakes::Request::target, EndsWith("/versions?previous=")),
                          Field(&fakes::Request::target, EndsWith("/versions?previous=v+1"))));
}

TEST_F(Games, UninstallNeedsAnInstalledGameAndValidArguments) {
  EXPECT_EQ(fakes::call_row(app.handle, "uninstall_game", kGameG),
            "error: Could not locate any installed version of game ID g in the database");
  EXPECT_EQ(fakes::call_row(app.handle, "uninstall_game"),
            "error: invalid args `gameId` for command `uninstall_game`: command uninstall_game missing "
            "required key gameId");
  // A wrong type is reported differently from a missing key, and both are refused before the game
  // is looked up.
  EXPECT_THAT(fakes::call_row(app.handle, "uninstall_game", R"({"gameId":1})"),
              HasSubstr("`uninstall_game`: invalid type: integer `1`"));

  store_installed_game("g", "v", data_root / "games/g");
  EXPECT_EQ(fakes::call_row(app.handle, "uninstall_game", kGameG), "null");
  EXPECT_TRUE(ui_hears("update_library"));
}

// Before its threads start, the program limits the allocator's arenas as this fixture does.
class LargeLibrary : public fakes::SandboxTest {
 protected:
  // The limit must come before any threads, so this fixture does not hold the server and the app
  // as members: the test creates them after this constructor has run.
  LargeLibrary() { common::limit_allocator_arenas(); }

  // Reads the resident size from a line such as "VmRSS:  204800 kB". substr(6) skips the label,
  // and stod skips the blanks and stops at the unit, so the result is 204800 / 1024 = 200. Without
  // such a line it returns 0.
  static double resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
  }
};

TEST_F(LargeLibrary, HardRefreshesReuseWhatTheOnesBeforeFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose";
#endif
  fakes::PellumServer server;
  fakes::serve_library(server, fakes::sample_library(3000));
  const fakes::SignedInApp app(server.url(), server.credentials());
  const auto refresh = [&] { EXPECT_TRUE(block_on(fetch_library(app.handle, true)).has_value()); };
  refresh();
  // Taken after one full refresh, so the memory that a loaded library needs anyway is part of the
  // baseline.
  const double after_first = resident_mib();
  // With the bound below, the twenty rounds may keep 2 MiB each on average.
  for (int round = 0; round < 20; ++round) refresh();
  // Without the limit, these twenty left some 220 MiB more behind.
  EXPECT_LT(resident_mib() - after_first, 40);
}

}  // namespace
}  // namespace pellum_app_lib::commands
