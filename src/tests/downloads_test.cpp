/*
 * Downloads, updates, pauses, cancels and uninstalls a small game through the client's commands,
 * against a fake server that lists its files and depots that send its chunks. The fixture packs a
 * source folder into a version and publishes it; a test then bends the server, a depot or the
 * disk, waits for the queue to empty and compares the installed folder with the source. The
 * fixture's clock moves only when a test moves it, and gates hold answers back, so interruptions
 * are timed and not raced. Tests that run the client as a second process put the real clock back
 * first.
 */
#include "src/commands/downloads.h"

#include "common/digest.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "database/file.h"
#include "download_manager/download_manager_frontend.h"
#include "games/downloads/pellum_data.h"
#include "games/library.h"
#include "remote/http.h"
#include "remote/utils.h"
#include "src/commands/download_queue.h"
#include "src/commands/library.h"
#include "testing/catalogue.h"
#include "testing/child_process.h"
#include "testing/client_test.h"
#include "testing/depot.h"
#include "testing/invoke.h"

namespace pellum_app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using common::block_on;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using ::download_manager::DOWNLOAD_MANAGER;
using fakes::eventually;
using fakes::Gate;
using fakes::noise;
using fakes::put_file;
using ::games::downloads::pellum_data::PellumData;
using Ids = std::set<std::string>;

// The fixture's files take 152,191 bytes: seven full chunks and an eighth of 12,191. Chunks 0 and
// 1 lie wholly in bin/game; chunk 2 holds its last 10,000 bytes and the first 10,000 of big.pak;
// chunk 7 holds the last 10,001 of big.pak and all of text/. Many expected ids and byte counts
// below follow from these cuts, so a change to this size or to the files changes them too.
constexpr std::size_t kChunkSize = 20'000;

// Each file's SHA-256, without the state file and the mark of a folder that the client made.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // Only files count, so a leftover empty folder does not show here; tests that care check for it
  // by path. A folder that does not exist makes the iterator throw.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_directory()) continue;
    files[entry.path().lexically_relative(folder)] =
        common::Digest::sha256().update(fakes::file_text(entry)).finish_hex();
  }
  files.erase(".pellumdata");
  files.erase(".pellumowned");
  return files;
}

// Empty when there is no state to read. An entry that is not marked as done is left out.
Ids recorded_chunks(const fs::path& folder) {
  Ids ids;
  if (const auto state = PellumData::read(folder)) {
    const auto contexts = state->contexts.lock();
    for (const auto& [id, done] : *contexts) {
      if (done) ids.insert(id);
    }
  }
  return ids;
}

// Version "v1" of the game "g" is on offer, in chunks v1-000000 to v1-000007.
class Downloads : public fakes::ClientTest {
 protected:
  Downloads() {
    DOWNLOAD_MANAGER.set(std::make_unique<::download_manager::DownloadManager>(app.handle));
    put_file(source / "bin/game", noise(50'000, 1));
    put_file(source / "data/empty", "");
    put_file(source / "data/levels/big.pak", noise(100'001, 2));
    for (int i = 0; i < 20; ++i) put_file(source / "text" / std::to_string(i), noise(100 + i, i));
    // The set-user-ID bit and write access for everyone are there to be dropped: the install must
    // not carry them over.
    fs::permissions(source / "bin/game", fs::perms(04777));
    fakes::serve_depots(server, {depot.url()});
    publish("v1");
  }

  void TearDown() override {
    // Comes first, so that no download is still running when the base class tears down what it
    // uses.
    block_on(DOWNLOAD_MANAGER->ensure_terminated());
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("JWT"))));
    ClientTest::TearDown();
  }

  void publish(const std::string& version, std::size_t chunk_size = kChunkSize) {
    // Packs the source folder as it is now. The new version replaces the old one in packed, from
    // which download() and the status checks take the version's id.
    packed = std::make_shared<fakes::PackedVersion>(fakes::pack_folder(source, "g", version, chunk_size));
    depot.host(packed);
    fakes::serve_download(server, *packed);
  }

  // A delta from the version published before: the server lists the files below `kept` as that version's,
  // with the chunks of that version that hold them.
  void publish_delta(const std::string& version, const fs::path& kept) {
    const std::shared_ptr<const fakes::PackedVersion> before = packed;
    const fs::path aside = sandbox / "aside";
    // With the kept files out of the way, the new version is packed from the other ones only.
    fs::rename(source / kept, aside);
    publish(version);
    auto& information = packed->information;
    for (const auto& entry : fs::recursive_directory_iterator(aside)) {
      if (entry.is_directory()) continue;
      information.fileList.emplace((kept / entry.path().lexically_relative(aside)).native(), before->version);
    }
    auto& earlier = information.manifests[before->version] =
        before->information.manifests.at(before->version);
    // A chunk stays if just one of its pieces is still current. With data kept from v1, chunk 2
    // stays although half of it is the end of the old bin/game, while chunks 0 and 1, all
    // bin/game, go.
    std::erase_if(earlier.chunks, [&](const auto& chunk) {
      return std::ranges::none_of(chunk.second.files, [&](const auto& piece) {
        return ::games::downloads::is_current(information.fileList, piece, before->version);
      });
    });
    // Only current pieces count towards the size: with data kept from v1, that adds big.pak's
    // 100,001 bytes and not the 112,191 of the chunks that stay.
    for (const auto& [id, chunk] : earlier.chunks) {
      for (const auto& piece : chunk.files) {
        if (::games::downloads::is_current(information.fileList, piece, before->version))
          information.installSize += piece.length;
      }
    }
    // publish() served the manifest before the kept files were added to it.
    fakes::serve_download(server, *packed);
    fs::rename(aside, source / kept);
  }

  // The ids of the chunks that the version's manifest lists.
  Ids listed_chunks() const {
    Ids ids;
    for (const auto& [key, manifest] : packed->information.manifests) {
      for (const auto& [id, chunk] : manifest.chunks) ids.insert(id);
    }
    return ids;
  }

  // The reply, or the error's text.
  std::string call(std::string command, std::string arguments = "{}") const {
    const std::string reply = fakes::call_row(app.handle, std::move(command), std::move(arguments));
    // Drops the seven characters of the prefix, so a success and an error can both be compared as
    // plain text.
    return reply.starts_with("error: ") ? reply.substr(7) : reply;
  }

  std::string download(int install_dir = 0) const {
    return call(
        "download_game",
        fmt::format(
            R"({{"gameId":"g","versionId":"{}","targetPlatform":"Linux","installDir":{},"enableUpdates":true}})",
            packed->version, install_dir));
  }
  std::string resume() const { return call("resume_download", R"({"gameId":"g"})"); }
  void cancel() const { EXPECT_EQ(call("cancel_game", R"({"meta":["g","v1","Linux","Game"]})"), "null"); }

  [[nodiscard]] bool queue_empties() const {
    return eventually([&] {
      const auto updates = app.ui->events("update_queue");
      // An update that ends in an empty list means an empty queue. While no update has come yet,
      // the answer is no.
      return !updates.empty() && updates.back().ends_with("[]}");
    });
  }

  // Starts the download and waits until it has left the queue.
  void download_to_the_end() {
    app.ui->clear();
    depot.forget_requests();
    ASSERT_EQ(download(), "null");
    // The filled queue must be seen first; otherwise an empty one reported before the download was
    // queued would pass for its end.
    ASSERT_TRUE(ui_hears(R"(update_queue {"queue":[{)"));
    ASSERT_TRUE(queue_empties());
  }

  // Waits until the game has gone back to Remote.
  void uninstall() const {
    app.ui->clear();
    // The null does not yet mean that the files are gone; that is so once update_library is heard.
    const Reply reply = commands::uninstall_game(app.handle, "g");
    ASSERT_EQ(reply.value_or("an error"), "null");
    ASSERT_TRUE(ui_hears("update_library"));
    EXPECT_EQ(status(), R"([{"type":"Remote"},null])");
  }

  // Holds these chunks back halfway through their bodies.
  std::shared_ptr<Gate> hold(Ids chunks) {
    const auto gate = std::make_shared<Gate>();
    // An empty set stands for all chunks. The first 1,000 bytes are sent and the rest waits until
    // the gate opens; a gate that nobody opens leaves the chunk hanging.
    depot.set_profile({.only_chunks = std::move(chunks), .fault = {.after_body_bytes = 1000, .gate = gate}});
    return gate;
  }

  void cancel_midway() {
    const auto gate = std::make_shared<Gate>();
    depot.set_profile({.fault = {.gate = gate}});
    app.ui->clear();
    ASSERT_EQ(download(), "null");
    // A chunk at the gate proves that the download is under way, so the cancellation cannot come
    // too early.
    ASSERT_TRUE(eventually([&] { return gate->arrivals() > 0; }));
    cancel();
    // The cancellation waits up to 4 seconds by the clock for the download to stop. Only when it
    // is waiting does the gate open, so the download cannot finish before it is cancelled, and the
    // clock does not have to move.
    ASSERT_TRUE(clock.await_sleeper(4s));
    gate->open();
    ASSERT_TRUE(queue_empties());
    depot.set_profile({});
  }

  static std::string status() {
    return common::json::write(::games::library::get_game_status(borrow_data()->applications, "g"));
  }

  void expect_installed(const fs::path& where) const {
    EXPECT_THAT(app.ui->events("download_error"), IsEmpty());
    EXPECT_THAT(status(),
                HasSubstr(fmt::format(R"({{"type":"Installed"}},"version_id":"{}","install_dir":"{}")",
                                      packed->version, where.native())));
    EXPECT_EQ(contents(where), contents(source));
  }

  // Members are initialised in the order they are written, so this takes the real clock before the
  // next line replaces it. Swapped, it would refer to the manual one, and the child-process tests
  // could not set the real one again.
  common::Clock& real_clock = common::clock();
  fakes::ManualClock& clock = fakes::ManualClock::install();
  const fs::path source = sandbox / "source";
  const fs::path folder = data_root / "games" / "g";
  fakes::Depot depot;
  std::shared_ptr<fakes::PackedVersion> packed;
};

TEST_F(Downloads, GameIsInstalledFromTwoDepotsWithinTheConnectionLimit) {
  fakes::Depot second;
  second.host(packed);
  fakes::serve_depots(server, {depot.url(), second.url()});
  const auto gate = hold({});
  second.set_profile({.fault = {.gate = gate}});
  // The record names the folder, so the game lands in "Folder of g" and not in "g".
  ASSERT_TRUE(remote::cache::cache_object("game/g", fakes::sample_game("g")));

  EXPECT_EQ(download(), "null");
  // With eight chunks wanted and nothing released, the count stops at four: the limit holds for
  // both depots together, and the work is split two and two.
  ASSERT_TRUE(eventually([&] { return gate->arrivals() == 4; }));
  EXPECT_EQ(depot.requested_chunks().size(), 2u);
  EXPECT_EQ(second.requested_chunks().size(), 2u);
  // Asking again while the download runs succeeds but adds nothing: the manifest is still
  // requested once, and the chunks below still total eight.
  EXPECT_EQ(download(), "null");
  EXPECT_THAT(server.requests("/api/v1/client/game/manifest"),
              ElementsAre(Field(&fakes::Request::target, EndsWith("?id=g&version=v1&previous="))));

  clock.advance(1s);
  gate->open();
  ASSERT_TRUE(queue_empties());
  const fs::path named = data_root / "games" / "Folder of g";
  expect_installed(named);
  EXPECT_EQ(depot.requested_chunks().size() + second.requested_chunks().size(), 8u);
  // The packed 04777 arrives as 0755: still executable, but without the set-user-ID bit and
  // others' right to write.
  EXPECT_EQ(fs::status(named / "bin/game").permissions(), fs::perms(0755));
  EXPECT_EQ(recorded_chunks(named).size(), 8u);
  EXPECT_TRUE(ui_hears("update_stats"));
  EXPECT_THAT(app.ui->events("update_game/g"),
              ElementsAre(HasSubstr(R"([null,{"type":"Queued","version_id":"v1"}])"),
                          HasSubstr(R"({"type":"Downloading")"), HasSubstr(R"("enableUpdates":true)")));
}

TEST_F(Downloads, ChunkGetsThreeAttemptsAndAFailedDownloadResumes) {
  // Zero still lets one chunk through at a time, which fixes the order of the requests below.
  borrow_data_mut()->settings.maxDownloadThreads = 0;
  depot.set_profile({.only_chunks = {"v1-000002"}, .corrupt = true});
  download_to_the_end();
  // The first two chunks arrive, the third is tried three times, and nothing after it is asked
  // for.
  EXPECT_THAT(depot.requested_chunks(),
              ElementsAre("v1-000000", "v1-000001", "v1-000002", "v1-000002", "v1-000002"));
  EXPECT_THAT(app.ui->events("download_error"),
              Contains(R"(download_error "checksum failed to validate for download")"));
  EXPECT_THAT(recorded_chunks(folder), ElementsAre("v1-000000", "v1-000001"));
  EXPECT_EQ(status(), "[null,null]");
  EXPECT_EQ(depot.peak_concurrency(), 1);

  // The next download starts at chunk 2. Each of the six chunks left is cut off twice after 500
  // bytes and succeeds on its third attempt, hence 3 times 6, or 18, requests.
  depot.set_profile({.only_first_attempts = 2, .fault = {.after_body_bytes = 500, .drop = true}});
  download_to_the_end();
  expect_installed(folder);
  EXPECT_EQ(depot.requested_chunks().size(), 3 * 6u);
}

TEST_F(Downloads, ChunkFromADepotThatFallsSilentIsTriedAgainAfterThirtySeconds) {
  // One chunk at a time, so that only the silent one waits while the clock moves.
  borrow_data_mut()->settings.maxDownloadThreads = 1;
  const auto never = std::make_shared<Gate>();
  // Only the first attempt meets the gate, so the second can finish although the gate stays shut.
  depot.set_profile({.only_chunks = {"v1-000002"},
                     .only_first_attempts = 1,
                     .fault = {.after_body_bytes = 1000, .gate = never}});
  ASSERT_EQ(download(), "null");
  ASSERT_TRUE(eventually([&] { return never->arrivals() == 1; }));
  // The last bytes before the silence may be read only after the clock has moved.
  ASSERT_TRUE(eventually([&] {
    clock.advance(1s);
    return std::ranges::any_of(log.lines(), [](const std::string& line) {
      return line.contains("the depot sent nothing for 30 seconds");
    });
  }));
  ASSERT_TRUE(queue_empties());
  expect_installed(folder);
}

TEST_F(Downloads, ChunkFromADepotThatOnlyTricklesIsTriedAgain) {
  borrow_data_mut()->settings.maxDownloadThreads = 1;
  // At 100 bytes a second the chunk's 20,000 bytes would take 200 seconds, yet the depot never
  // falls silent: only a limit on the amount per minute can end this attempt.
  depot.set_profile(
      {.only_chunks = {"v1-000002"}, .only_first_attempts = 1, .fault = {.bytes_per_second = 100}});
  ASSERT_EQ(download(), "null");
  // Far below a kilobyte a second, for which the chunk would take minutes. The depot sends a byte each time
  // the clock moves, and the clock moves only once the depot waits to send the next: the client would have
  // to read 300 bytes behind to look silent for the 30 seconds that end an attempt first.
  ASSERT_TRUE(eventually([&] {
    if (clock.has_sleeper(10ms)) clock.advance(100ms);
    return std::ranges::any_of(log.lines(), [](const std::string& line) {
      return line.contains("the depot sent only ") && line.contains(" bytes in 60 seconds");
    });
  }));
  ASSERT_TRUE(queue_empties());
  expect_installed(folder);
  EXPECT_EQ(std::ranges::count(depot.requested_chunks(), "v1-000002"), 2);
}

fakes::Reply asks_to_wait(const std::string& retry_after) {
  fakes::Reply reply = fakes::server_error(429, "slow down");
  reply.headers.emplace_back("Retry-After", retry_after);
  return reply;
}

TEST_F(Downloads, DepotThatAsksToWaitIsAskedAgainNoSooner) {
  borrow_data_mut()->settings.maxDownloadThreads = 1;
  const auto attempts = [&] { return std::ranges::count(depot.requested_chunks(), "v1-000002"); };
  depot.set_profile({.only_chunks = {"v1-000002"}, .only_first_attempts = 2, .reply = asks_to_wait("20")});
  ASSERT_EQ(download(), "null");
  ASSERT_TRUE(clock.await_sleeper(20s));
  EXPECT_EQ(attempts(), 1);
  // After 19 of the 20 seconds the client still waits, with 1 second to go and no second request
  // made. The last second brings attempt two, which is told to wait 20 more, and attempt three
  // gets the chunk.
  clock.advance(19s);
  ASSERT_TRUE(clock.await_sleeper(1s));
  EXPECT_EQ(attempts(), 1);
  clock.advance(1s);
  ASSERT_TRUE(clock.await_sleeper(20s));
  EXPECT_EQ(attempts(), 2);
  clock.advance(20s);
  ASSERT_TRUE(queue_empties());
  expect_installed(folder);
  EXPECT_EQ(attempts(), 3);
}

TEST_F(Downloads, DepotThatAsksToWaitForHoursGetsNoFurtherAttempt) {
  // 7,200 seconds are two hours. The clock is not moved here, so the queue can only empty if the
  // client gives up instead of waiting.
  depot.set_profile({.only_chunks = {"v1-000002"}, .reply = asks_to_wait("7200")});
  download_to_the_end();
  EXPECT_EQ(std::ranges::count(depot.requested_chunks(), "v1-000002"), 1);
  EXPECT_THAT(app.ui->events("download_error"), Contains(HasSubstr("429, slow down")));
}

TEST_F(Downloads, FailedChunkEndsTheOthersAtOnce) {
  const auto never = std::make_shared<Gate>();
  // Chunks 0 to 3 start together under the limit of four, so v1-000003 fails while the other three
  // hang at a gate that stays shut. The queue empties only if that failure ends them.
  depot.set_profile({.fault = {.gate = never}});
  depot.on("GET", "/content/g/v1/v1-000003", fakes::Reply{502, "bad"});
  download_to_the_end();
  EXPECT_THAT(app.ui->events("download_error"), Contains(EndsWith(R"(invalid response: bad")")));
}

TEST_F(Downloads, PauseKeepsWhatHasArrivedEvenWhenAChunkHangs) {
  borrow_data_mut()->settings.maxDownloadThreads = 1;
  const auto gate = hold({"v1-000003"});
  ASSERT_EQ(download(), "null");
  // big.pak reaches 11,000 bytes when chunk 2 has written its first 10,000 and chunk 3 the 1,000
  // it sent before the gate: the partial chunk is on disk, though not recorded.
  ASSERT_TRUE(eventually([&] {
    return gate->arrivals() == 1 && fs::exists(folder / "data/levels/big.pak") &&
           fs::file_size(folder / "data/levels/big.pak") == 11'000;
  }));
  call("pause_downloads");
  ASSERT_TRUE(clock.await_sleeper(4s));
  // The hanging chunk does not end by itself, so the pause takes its full 4 seconds and then goes
  // on without it.
  clock.advance(4s);
  ASSERT_TRUE(eventually([&] { return status().contains("Queued"); }));
  EXPECT_EQ(recorded_chunks(folder).size(), 3u);

  depot.forget_requests();
  const auto again = hold({"v1-000003"});
  call("resume_downloads");
  ASSERT_TRUE(eventually([&] { return again->arrivals() == 1; }));
  block_on(::download_manager::send_download_signal(DOWNLOAD_MANAGER->command_sender(),
                                                    ::download_manager::signal::UpdateUIQueue()));
  EXPECT_TRUE(eventually([&] {
    return app.ui->events("update_queue").back().contains(R"("status":"Downloading","dl_progress":)");
  }));
  // The three recorded chunks count 60,000 bytes, and the 1,000 of the held one may or may not
  // have been added yet. The total is the version's 152,191.
  EXPECT_THAT(app.ui->events("update_queue").back(),
              ContainsRegex(R"("dl_current":6[01]000,"dl_max":152191,)"));
  again->open();
  ASSERT_TRUE(queue_empties());
  expect_installed(folder);
  // Chunks 3 to 7: nothing recorded before the pause is fetched again.
  EXPECT_EQ(depot.requested_chunks().size(), 5u);
}

TEST_F(Downloads, UpdateShrinksReplacesAndRemovesFilesAndKeepsUnchangedOnes) {
  download_to_the_end();
  fs::remove_all(source / "text");
  put_file(source / "bin/game", "much shorter now");
  fs::permissions(source / "bin/game", fs::perms(0444));
  publish_delta("v2", "data");

  download_to_the_end();
  expect_installed(folder);
  // The manifest of the version before tells which files the client may delete.
  EXPECT_THAT(server.requests("/api/v1/client/game/manifest"),
              ElementsAre(Field(&fakes::Request::target, EndsWith("version=v1&previous=")),
                          Field(&fakes::Request::target, EndsWith("version=v2&previous=v1")),
                          Field(&fakes::Request::target, EndsWith("version=v1&previous="))));
  // The new version's one chunk, and those of the version before that hold the unchanged files.
  EXPECT_THAT(depot.requested_chunks(), Contains("v2-000000"));
  EXPECT_THAT(depot.requested_chunks(), UnorderedElementsAreArray(listed_chunks()));
  // The source has 0444; the installed copy is writable by its owner all the same.
  EXPECT_EQ(fs::status(folder / "bin/game").permissions(), fs::perms(0644));
}

TEST_F(Downloads, StateFileIsNotTakenAtItsWord) {
  download_to_the_end();
  // As many entries as the version has chunks, a base path elsewhere, and a recorded file that is gone.
  PellumData state = PellumData::read(folder).value();
  // One real entry goes and a made-up one comes, so the count stays at eight and a check of the
  // count alone would call the game complete.
  state.contexts.lock()->erase("v1-000004");
  state.set_context("of no manifest");
  state.base_path = source;
  put_file(folder / ".pellumdata", encode(state));
  // text/0 lies in the last chunk, so its absence makes v1-000007 needed again although the state
  // records it as done.
  fs::remove(folder / "text/0");

  download_to_the_end();
  expect_installed(folder);
  EXPECT_THAT(depot.requested_chunks(), UnorderedElementsAre("v1-000004", "v1-000007"));
  // The base path in the state pointed here; the state file must not follow it.
  EXPECT_FALSE(fs::exists(source / ".pellumdata"));
}

TEST_F(Downloads, RefusedDownloadQueuesNothing) {
  EXPECT_EQ(download(1), "There is no install directory at position 1");
  EXPECT_EQ(resume(), "Invalid command state");

  // 2 to the power 62 bytes are 4 EiB, so no free space suffices.
  packed->information.installSize = std::uint64_t{1} << 62;
  fakes::serve_download(server, *packed);
  EXPECT_THAT(download(), StartsWith("Game requires 4 EiB, "));
  publish("v1");
  // A start of 1 TiB lies far past the 152,191 bytes that the version takes up.
  packed->information.manifests.begin()->second.chunks.begin()->second.files.at(0).start = std::uint64_t{1}
                                                                                           << 40;
  fakes::serve_download(server, *packed);
  EXPECT_THAT(download(), EndsWith("its piece ends beyond the version's install size"));
  publish("v1");
  packed->information.fileList["../../escape"] = "v1";
  fakes::serve_download(server, *packed);
  EXPECT_THAT(download(), StartsWith(R"(io error: refusing the name "../../escape")"));
  server.api("GET", "game/manifest", fakes::Reply{404, "no such version"});
  EXPECT_EQ(download(), "failed to download game manifest: 404 Not Found no such version");

  // The server still answers 404 for the manifest, so these refusals show that the folder is
  // checked before the manifest is asked for.
  put_file(folder / ".pellumdata", encode(PellumData{"another", "v1"}));
  EXPECT_THAT(download(), EndsWith("holds another game (ID another)"));
  // An empty path and a dot name the install directory itself; the other two lead out of it.
  for (const char* library_path : {"", ".", "../outside", "/abs"}) {
    ASSERT_TRUE(remote::cache::cache_object("game/g", ::games::Game{.libraryPath = library_path}));
    EXPECT_THAT(download(), StartsWith("io error: refusing the name"));
  }
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

// Launching refuses such an id, so the download never begins.
TEST_F(Downloads, GameIdThatCannotNameAFolderIsRefusedBeforeTheDownloadBegins) {
  // Separators of both kinds, an embedded null, the parent folder and a name of 5,000 characters.
  // The null needs the explicit length 3; built from the bare literal, the string would end after
  // the a.
  const std::string ids[] = {"../../x", "a/b", "a\\b", std::string("a\0b", 3), "..", std::string(5000, 'x')};
  for (const std::string& id : ids) {
    // The folder is named by the record, so the id alone is wrong.
    ASSERT_TRUE(remote::cache::cache_object("game/" + id, ::games::Game{.libraryPath = "Game"}));
    const std::string reply = call(
        "download_game",
        fmt::format(
            R"({{"gameId":{},"versionId":"v1","targetPlatform":"Linux","installDir":0,"enableUpdates":true}})",
            common::json::write(id)));
    EXPECT_EQ(reply, "io error: Invalid game ID " + common::debug_quoted(id));
  }
  EXPECT_THAT(server.requests("/api/v1/client/game/manifest"), IsEmpty());
  EXPECT_FALSE(fs::exists(folder.parent_path() / "Game"));
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

// The server chooses the folders: one game's may lie inside another's.
TEST_F(Downloads, GameFolderInsideOrAroundAnotherInstallationIsRefusedAndAnUninstallTakesOnlyItsOwnFiles) {
  const fs::path install_dir = folder.parent_path();
  download_to_the_end();
  fakes::store_installed_game("n", "vn", install_dir / "outer/n");
  put_file(install_dir / "outer/n/theirs", "");
  const auto download_h = [&](const std::string& library_path) {
    EXPECT_TRUE(remote::cache::cache_object("game/h", ::games::Game{.libraryPath = library_path}));
    return call(
        "download_game",
        R"({"gameId":"h","versionId":"v1","targetPlatform":"Linux","installDir":0,"enableUpdates":true})");
  };
  EXPECT_EQ(download_h("g/hs-nested"),
            fmt::format("io error: {} lies inside the installation of game ID g in {}",
                        (folder / "hs-nested").native(), folder.native()));
  EXPECT_THAT(download_h("outer"), HasSubstr("lies around the installation of game ID n"));
  EXPECT_THAT(download_h("g"), HasSubstr("lies inside the installation of game ID g"));
  EXPECT_FALSE(fs::exists(folder / "hs-nested"));
  EXPECT_THAT(server.requests("/api/v1/client/game/manifest"),
              Each(Field(&fakes::Request::target, Not(HasSubstr("id=h")))));

  // Put there before such folders were refused.
  fakes::store_installed_game("h", "vh", folder / "hs-nested");
  put_file(folder / "hs-nested/theirs", "");
  // The client made the folder of g, which would otherwise go whole; the game recorded inside it
  // must survive with its files and status.
  uninstall();
  EXPECT_TRUE(fs::exists(folder / "hs-nested/theirs"));
  EXPECT_FALSE(fs::exists(folder / "bin"));
  EXPECT_TRUE(::games::library::is_fully_installed(borrow_data()->applications, "h"));

  // Another game came to lie inside the folder while its download waited in the queue.
  const auto for_h = std::make_shared<fakes::PackedVersion>(*packed);
  for_h->game_id = "h";
  depot.host(for_h);
  const auto gate = std::make_shared<Gate>();
  // The speed test comes after queueing and before any file is written, so a gate there leaves
  // time for the folders to change.
  depot.on("GET", "/speedtest", fakes::Reply{.fault = {.gate = gate}});
  app.ui->clear();
  ASSERT_EQ(download_h("later"), "null");
  fakes::store_installed_game("m", "vm", install_dir / "later/m");
  gate->open();
  ASSERT_TRUE(queue_empties());
  // The check made when queueing passed, so it is a later one, before writing, that refuses here.
  EXPECT_THAT(app.ui->events("download_error"),
              ElementsAre(HasSubstr("lies around the installation of game ID m")));
  EXPECT_FALSE(fs::exists(install_dir / "later/bin"));
}

// What would install other than the server lists it: a file missing or made of the wrong bytes.
TEST_F(Downloads, ManifestThatCannotInstallAsItListsIsRefusedBeforeAnythingIsWritten) {
  using Information = ::games::downloads::DownloadInformation;
  const auto chunk = [](Information& information, int index) -> ::games::downloads::ChunkData& {
    return information.manifests.at("v1").chunks.at(fmt::format("v1-{:06}", index));
  };
  // Each entry spoils one thing and gives the refusal that must follow. Emptying chunk 1, for
  // instance, leaves a hole at bytes 20,000 to 39,999 of bin/game, which that chunk alone held.
  const std::pair<std::function<void(Information&)>, std::string> lies[] = {
      {[](Information& information) { information.fileList["missing"] = "v1"; },
       R"("missing": no chunk of the manifest "v1" holds it)"},
      {[](Information& information) { information.fileList["bin/game"] = "v0"; },
       R"("bin/game": it is listed under the manifest "v0", which the server did not send)"},
      {[](Information& information) { information.manifests.clear(); },
       R"(: it is listed under the manifest "v1", which the server did not send)"},
      // Files of the client's own, which the start-up scan or an uninstall would act on.
      {[](Information& information) { information.fileList[".PellumRemoving."] = "v1"; },
       R"(".PellumRemoving.": it is the mark of an uninstall)"},
      {[](Information& information) { information.fileList[".pellumdata.tmp-x"] = "v1"; },
       R"(".pellumdata.tmp-x": it is a temporary file of the state file)"},
      // Written under another name of the same file, or not at all.
      {[&](Information& information) { chunk(information, 0).files.at(0).filename = "bin\\game"; },
       R"("bin\\game": it leads to the same file as "bin/game")"},
      {[&](Information& information) { chunk(information, 1).files.clear(); },
       R"("bin/game": no piece holds its bytes 20000 to 39999)"},
      {[&](Information& information) {
         // Chunk 2 ends with big.pak's first 10,000 bytes; listed again in chunk 3, they would be
         // written twice.
         chunk(information, 3).files.push_back(chunk(information, 2).files.back());
       },
       "two pieces hold its bytes from"},
  };
  for (const auto& [lie, refusal] : lies) {
    publish("v1");
    lie(packed->information);
    fakes::serve_download(server, *packed);
    EXPECT_THAT(download(), AllOf(StartsWith("io error: refusing the name "), HasSubstr(refusal)));
    EXPECT_THAT(contents(folder), IsEmpty()) << refusal;
  }

  // Names that lead to one file, each with contents of its own.
  fakes::Packer packer("g", "v1", kChunkSize);
  // Each file holds its own name as text, so if they shared one place on disk, the last one
  // written would leave the others wrong.
  for (const char* name : {"a/b", "a//b", "a\\b", "./a/b"}) packer.add(name, name);
  packed = std::make_shared<fakes::PackedVersion>(std::move(packer).finish());
  depot.host(packed);
  fakes::serve_download(server, *packed);
  EXPECT_THAT(download(), HasSubstr("it leads to the same file as"));
  EXPECT_THAT(contents(folder), IsEmpty());

  EXPECT_THAT(depot.requested_chunks(), IsEmpty());
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

// The user may later put files in a folder that a refused download left, and an uninstall would take a marked
// one for the client's: a folder that it made goes again, and one that it found empty loses the mark.
TEST_F(Downloads, RefusedDownloadLeavesItsFoldersWithoutTheMark) {
  const fs::path install_dir = folder.parent_path();
  ASSERT_TRUE(remote::cache::cache_object("game/g", ::games::Game{.libraryPath = "deep/g"}));
  const fs::path deep = install_dir / "deep" / "g";
  const std::pair<std::function<void()>, std::string> refusals[] = {
      {[&] {
         packed->information.installSize = std::uint64_t{1} << 62;
         fakes::serve_download(server, *packed);
       },
       "Game requires 4 EiB, "},
      {[&] {
         server.api("GET", "game/manifest", fakes::Reply{404, "no such version"});
       },
       "failed to download game manifest: 404"},
      {[&] {
         packed->information.fileList["../../escape"] = "v1";
         fakes::serve_download(server, *packed);
       },
       R"(io error: refusing the name "../../escape")"},
  };
  for (const auto& [refuse, refusal] : refusals) {
    for (const bool found_empty : {false, true}) {
      // Each round starts without the folder or with an empty one, whatever the round before left.
      fs::remove_all(install_dir / "deep");
      fs::create_directories(install_dir);
      if (found_empty) fs::create_directories(deep);
      refuse();
      EXPECT_THAT(download(), StartsWith(refusal));
      EXPECT_TRUE(fs::is_directory(deep)) << refusal;
      // is_empty counts dot files as well, so a state file or a mark left behind fails here.
      EXPECT_TRUE(fs::is_empty(deep)) << refusal;
      publish("v1");
    }
  }
  EXPECT_TRUE(fs::exists(install_dir));
}

TEST_F(Downloads, FolderThatAnotherGameTookMeanwhileIsNeitherCleanedNorRemoved) {
  for (const bool cancelling : {false, true}) {
    const auto gate = std::make_shared<Gate>();
    depot.on("GET", "/speedtest", fakes::Reply{.fault = {.gate = gate}});
    fs::remove_all(folder);
    app.ui->clear();
    ASSERT_EQ(download(), "null");
    // Written while the speed test holds the download: the folder was free when the download was
    // queued and belongs to another game by the time it would be used.
    put_file(folder / ".pellumdata", encode(PellumData{"another", "v1"}));
    put_file(folder / "theirs", "");
    // Cancelling leaves the gate shut and uses up the 4 seconds; otherwise the download goes on
    // and finds the folder taken. Only the second way reports an error.
    if (cancelling) {
      cancel();
      ASSERT_TRUE(clock.await_sleeper(4s));
      clock.advance(4s);
    } else {
      gate->open();
    }
    ASSERT_TRUE(queue_empties());
    EXPECT_EQ(app.ui->events("download_error").empty(), cancelling);
    EXPECT_EQ(status(), "[null,null]");
    EXPECT_TRUE(fs::exists(folder / "theirs"));
    EXPECT_EQ(PellumData::read(folder).value().game_id, "another");
  }
}

TEST_F(Downloads, FailedUpdateLeavesTheGameInstalledUntilItChangesAFileAndThenResumes) {
  download_to_the_end();
  publish("v2");
  // Without a depot the update fails before it touches a file, so the last game update still names
  // v1.
  fakes::serve_depots(server, {});
  download_to_the_end();
  EXPECT_THAT(app.ui->events("download_error"), ElementsAre(HasSubstr("There are no download depots")));
  EXPECT_THAT(app.ui->events("update_game/g").back(),
              HasSubstr(R"(null],"version":{"gameId":"g","versionId":"v1")"));

  fakes::serve_depots(server, {depot.url()});
  // Here the chunks can be fetched and the failure comes from the version's details, by which time
  // the game counts as partly v2.
  server.api("GET", "game/g/version/v2", fakes::server_error(500, "down"));
  download_to_the_end();
  EXPECT_THAT(app.ui->events("download_error"),
              ElementsAre(HasSubstr("Download failed with error InvalidResponse(")));
  EXPECT_THAT(status(), HasSubstr(R"("PartiallyInstalled"},"version_id":"v2")"));

  fakes::serve_download(server, *packed);
  app.ui->clear();
  ASSERT_EQ(resume(), "null");
  ASSERT_TRUE(ui_hears("update_library"));
  expect_installed(folder);
}

TEST_F(Downloads, CancelledFirstDownloadIsRemoved) {
  cancel_midway();
  ASSERT_TRUE(ui_hears("update_library"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(status(), R"([{"type":"Remote"},null])");
}

TEST_F(Downloads, CancelledUpdateKeepsTheGameEvenWithoutItsStateFile) {
  download_to_the_end();
  fs::remove(folder / ".pellumdata");
  // The second time it is the state file that tells, and no longer the database.
  for (const char* version : {"v2", "v3"}) {
    publish(version);
    cancel_midway();
    EXPECT_THAT(status(), HasSubstr("PartiallyInstalled"));
    EXPECT_TRUE(fs::exists(folder / "bin/game"));
  }
}

TEST_F(Downloads, ResumeAfterARestartKeepsTheFolderAndTheConfiguration) {
  // A folder deeper down is not removed by a cancellation.
  ASSERT_TRUE(remote::cache::cache_object("game/g", ::games::Game{.libraryPath = "Publisher/Tomb Run"}));
  cancel_midway();
  // Reading the database back from disk and putting it in place of the one in memory stands in for
  // a restart: what was not saved is lost.
  const auto saved = database::interface::load_database(data_root / "pellum.db").value().value();
  *borrow_data_mut() = saved;

  ASSERT_EQ(resume(), "null");
  ASSERT_TRUE(ui_hears("update_library"));
  expect_installed(data_root / "games/Publisher/Tomb Run");
  // The resume request carries only the game's id, so this choice must come from what the first
  // request saved.
  EXPECT_TRUE(borrow_data()->applications.gameVersions.at("v1").user_configuration.enable_updates);
  EXPECT_EQ(resume(), "Invalid command state");
}

TEST_F(Downloads, FirstDownloadIntoAFolderOfTheUsersKeepsItsFilesWhenCancelledAndWhenInstalled) {
  const std::map<std::string, std::string> theirs{{"saves/slot", "precious"}, {"notes.txt", "mine"}};
  for (const auto& [name, text] : theirs) put_file(folder / name, text);
  cancel_midway();
  EXPECT_EQ(status(), R"([{"type":"Remote"},null])");
  EXPECT_EQ(fakes::file_texts(folder), theirs);

  // expect_installed would fail here, as the folder rightly holds more than the source does.
  download_to_the_end();
  for (const auto& [name, text] : theirs) EXPECT_EQ(fakes::file_text(folder / name), text);
  EXPECT_TRUE(fs::exists(folder / "data/levels/big.pak"));
}

TEST_F(Downloads, UninstallLeavesTheFilesThatTheUsersFolderHeldBeforeTheInstallAsTheyWere) {
  const std::map<std::string, std::string> theirs{{"saves/slot", "precious"},
                                                  {"notes.txt", "mine"},
                                                  {"data/mods/extra.pak", "mine too"},
                                                  {"text/mine", "and this"}};
  for (const auto& [name, text] : theirs) put_file(folder / name, text);
  download_to_the_end();
  // The update writes bin/game again, keeps what the first version wrote below data/ and drops text/.
  put_file(source / "bin/game", "the second version's");
  // text/mine must outlive two removals: the update's, which drops the version's own files in
  // text, and then the uninstall's.
  fs::remove_all(source / "text");
  publish_delta("v2", "data");
  download_to_the_end();
  ASSERT_EQ(fakes::file_text(folder / "bin/game"), "the second version's");
  ASSERT_TRUE(fs::exists(folder / "data/levels/big.pak"));

  uninstall();
  EXPECT_EQ(fakes::file_texts(folder), theirs);
  EXPECT_FALSE(fs::exists(folder / "bin"));
  // data/levels goes but data stays, because the user's data/mods is in it.
  EXPECT_FALSE(fs::exists(folder / "data/levels"));
  EXPECT_THAT(log.lines("games::library"), Contains("info: kept " + (folder / "notes.txt").native()));
}

TEST_F(Downloads, UninstallRemovesAFolderThatTheClientMadeOrFoundEmptyWithAllItHolds) {
  for (const bool found_empty : {false, true}) {
    if (found_empty) fs::create_directories(folder);
    download_to_the_end();
    // No manifest lists this file. It goes only because the whole folder counts as the client's,
    // unlike a file in a folder that had content before.
    put_file(folder / "saves/auto", "the game's own");
    uninstall();
    EXPECT_FALSE(fs::exists(folder)) << found_empty;
    EXPECT_TRUE(fs::exists(folder.parent_path()));
  }
}

// Only the server knows which files a version has; without that list, none can be told from the user's. The
// game stays installed, state file and all, for the scan to find and an uninstall to try again.
TEST_F(Downloads, UninstallWithoutTheVersionsFileListDeletesNothingAndKeepsTheGameInstalled) {
  put_file(folder / "notes.txt", "mine");
  download_to_the_end();
  const std::map<std::string, std::string> installed = fakes::file_texts(folder);
  const std::string stored = status();
  for (const bool reachable : {true, false}) {
    if (reachable) {
      server.api("GET", "game/manifest", fakes::server_error(404, "no such version"));
    } else {
      use_server(unreachable.url());
    }
    app.ui->clear();
    ASSERT_EQ(commands::uninstall_game(app.handle, "g").value_or("an error"), "null");
    ASSERT_TRUE(ui_hears("update_game/g", 2)) << reachable;
    EXPECT_EQ(fakes::file_texts(folder), installed) << reachable;
    EXPECT_EQ(status(), stored) << reachable;
    // update_library is what a finished uninstall sends, so none may come.
    EXPECT_THAT(app.ui->events("update_library"), IsEmpty()) << reachable;
    EXPECT_THAT(
        log.lines("games::library"),
        Contains(StartsWith("error: cannot uninstall game ID g: without the server's list of the files of "
                            "version v1, the game's files in " +
                            folder.native() + " cannot be told from the user's, so nothing is deleted")));
    use_server(server.url());
    publish("v1");
  }
  uninstall();
  EXPECT_EQ(fakes::file_texts(folder), (std::map<std::string, std::string>{{"notes.txt", "mine"}}));
}

TEST_F(Downloads, CancelledUpdateThatChangedNothingLeavesTheInstalledVersionAsItWas) {
  download_to_the_end();
  const std::string state = fakes::file_text(folder / ".pellumdata");
  const std::string installed = status();
  publish("v2");
  const auto gate = std::make_shared<Gate>();
  // Held at the speed test, the update has fetched no chunk, so the cancellation has nothing to
  // clean up and must leave even the state file byte for byte the same.
  depot.on("GET", "/speedtest", fakes::Reply{.fault = {.gate = gate}});
  app.ui->clear();
  ASSERT_EQ(download(), "null");
  cancel();
  ASSERT_TRUE(clock.await_sleeper(4s));
  clock.advance(4s);
  ASSERT_TRUE(queue_empties());
  EXPECT_EQ(status(), installed);
  EXPECT_EQ(fakes::file_text(folder / ".pellumdata"), state);
  EXPECT_EQ(contents(folder), contents(source));
}

TEST_F(Downloads, NothingIsWrittenThroughALinkedFolder) {
  put_file(sandbox / "home" / "notes", "mine");
  for (const char* library_path : {"g", "Publisher/g"}) {
    SCOPED_TRACE(library_path);
    ASSERT_TRUE(remote::cache::cache_object("game/g", ::games::Game{.libraryPath = library_path}));
    // The link takes the place of the path's first part: the game's folder itself for g, its
    // parent for Publisher/g.
    const fs::path link = data_root / "games" / fs::path(library_path).begin()->native();
    fs::create_directory_symlink(sandbox / "home", link);
    EXPECT_THAT(download(), AllOf(StartsWith("io error: "), HasSubstr("is a symbolic link")));
    fs::remove(link);
  }
  EXPECT_THAT(std::vector(fs::recursive_directory_iterator(sandbox / "home"), {}),
              ElementsAre(sandbox / "home" / "notes"));
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Downloads, KilledClientResumesWithOnlyTheMissingChunks) {
  // The server must share the other process's time to accept its tokens.
  common::set_clock(real_clock);
  put_file(sandbox / "key", server.credentials().private_key);
  const auto client = [&](const char* mode) {
    return fakes::ChildProcess({fakes::built_program("testing/download_client"), mode, sandbox / "other",
                                server.url(), sandbox / "key", "4"});
  };
  const fs::path other = sandbox / "other" / "pellum" / "games" / "g";
  // Three held chunks leave five to be recorded, so the count of 5 below marks a download with
  // gaps in the middle and not only at its end.
  const Ids held{"v1-000001", "v1-000004", "v1-000006"};
  hold(held);
  {
    fakes::ChildProcess first = client("download");
    ASSERT_TRUE(eventually([&] { return recorded_chunks(other).size() == 5; }));
    first.kill();
  }
  depot.set_profile({.fault = {.bytes_per_second = 500'000}});
  depot.forget_requests();
  ASSERT_EQ(client("resume").wait().code, 0);
  EXPECT_THAT(depot.requested_chunks(), UnorderedElementsAreArray(held));
  EXPECT_EQ(contents(other), contents(source));
}

// Without the mark, the restarted client would take the game for a complete install of the old version.
TEST_F(Downloads, UpdateKilledMidwayShowsAsUnfinishedAndResumes) {
  common::set_clock(real_clock);
  put_file(sandbox / "key", server.credentials().private_key);
  const auto client = [&](const char* mode, const char* version) {
    return fakes::ChildProcess({fakes::built_program("testing/download_client"), mode, sandbox / "other",
                                server.url(), sandbox / "key", "4", version});
  };
  const fs::path other = sandbox / "other" / "pellum" / "games" / "g";
  ASSERT_EQ(client("download", "v1").wait().code, 0);
  put_file(source / "bin/game", noise(50'000, 9));
  publish("v2");
  hold({"v2-000001"});
  {
    fakes::ChildProcess update = client("download", "v2");
    // Killed once the first chunk of v2 is recorded and while the second is held: the folder then
    // mixes both versions.
    ASSERT_TRUE(eventually([&] { return recorded_chunks(other).contains("v2-000000"); }));
    update.kill();
  }
  depot.set_profile({});
  ASSERT_EQ(client("resume", "v2").wait().code, 0);
  EXPECT_EQ(contents(other), contents(source));
}

// Real depots speak HTTP/2, where all chunks share one connection and one paused stream must not stall the
// rest.
TEST_F(Downloads, ChunksArriveOverHttp2) {
  // 40 MiB in chunks of 5 MiB: with the small files that makes nine chunks, the last of only
  // 52,190 bytes, so several large bodies share the connection at once.
  put_file(source / "data/levels/big.pak", noise(40 << 20, 3));
  publish("v1", 5 << 20);
  const fs::path site = sandbox / "site";
  put_file(site / "speedtest", "x");
  put_file(site / "manifest.json", R"({"content":{"g":[{"versionId":"v1"}]}})");
  // The folders follow the paths of a depot's URLs, so a plain file server can take a depot's
  // place.
  for (const auto& [id, bytes] : packed->chunks) put_file(site / "content/g/v1" / id, bytes);

  const fakes::TestCa ca;
  const fakes::Identity identity = ca.issue();
  put_file(data_root / "certificates" / "ca.pem", ca.certificate());
  put_file(sandbox / "key.pem", identity.key);
  put_file(sandbox / "cert.pem", identity.certificate);
  // nghttpd is given its port up front, so one with nobody listening is picked.
  const std::string port = std::to_string(fakes::DeadPort().port());
  const fakes::ChildProcess nghttpd({"/usr/sbin/nghttpd", "--address=127.0.0.1", "--htdocs", site, port,
                                     sandbox / "key.pem", sandbox / "cert.pem"});
  const std::string url = "https://127.0.0.1:" + port + '/';
  // Polls until a first request is answered, since the process may not be listening yet.
  ASSERT_TRUE(eventually(
      [&] { return remote::utils::SYNC_CLIENT->send(remote::http::Request::get(url)).has_value(); }));

  fakes::serve_depots(server, {url});
  download_to_the_end();
  expect_installed(folder);
  // A stalled stream that was retried would still install correctly, so the log must show no
  // failed attempt.
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("got error for chunk"))));
}

}  // namespace
}  // namespace pellum_app_lib
