/*
 * Checks how one chunk of a game is downloaded into an install folder, and how file names are
 * confined and old files cleaned up there, on files in temporary folders. The first two tests call
 * install_folder directly. The others use a fixture that packs a small folder into one chunk,
 * serves it from a fake depot and blocks until the download ends, turning its result into a short
 * string. A test first changes the files, the chunk's metadata or the depot's behaviour, then
 * downloads, then compares the disk, the requests and the two byte counts.
 */
#include "games/downloads/download_logic.h"

#include <sys/stat.h>

#include "games/downloads/install_folder.h"
#include "testing/client_test.h"
#include "testing/depot.h"

namespace games::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::string_view_literals;
using download_manager::DownloadThreadControl;
using download_manager::ProgressObject;
using fakes::file_text;
using fakes::put_file;
using fakes::Reply;

// The accepted names show both the cleaning and its limits: "./a//b\c/" becomes "a/b/c", while
// "..." and "a..b" are ordinary names. The client's own file names are reserved only at the top of
// the folder, so "sub/.pellumdata" passes.
TEST(InstallFolder, NamesAreConfinedToTheFolder) {
  for (const auto& [name, path] : {std::pair{"a", "a"},
                                   {"./a//b\\c/", "a/b/c"},
                                   {"a..b/...", "a..b/..."},
                                   {"sub/.pellumdata", "sub/.pellumdata"},
                                   {"sub/.pellumowned", "sub/.pellumowned"},
                                   {".pellumdata.x", ".pellumdata.x"},
                                   {" .pellumowned", " .pellumowned"},
                                   {"sub/.pellumremoving", "sub/.pellumremoving"},
                                   {"sub/.pellumdata.tmp-x", "sub/.pellumdata.tmp-x"},
                                   {".pellumdata.tmp", ".pellumdata.tmp"},
                                   {"X: Beyond the Frontier", "X: Beyond the Frontier"},
                                   {"C:x", "C:x"}}) {
    EXPECT_EQ(install_folder::confine(name).value(), path);
  }
  // The sv suffix keeps the length of each literal, without which "a\0b" would end at its null
  // byte and be tested as the harmless "a".
  for (const std::string_view name :
       {""sv, "./."sv, "/etc/passwd"sv, "\\x"sv, ".."sv, "a/../../b"sv, "a\\..\\b"sv, "a\0b"sv,
        ".pellumdata"sv, "./.PellumData"sv, ".pellumdata/x"sv, ".pellumowned"sv, "./.PellumOwned"sv,
        // FAT and its kin drop the trailing dots and spaces.
        ".pellumowned."sv, ".pellumowned "sv, ".PellumData. ./x"sv, ".pellumdata..."sv, ".pellumremoving"sv,
        "./.PellumRemoving. "sv, ".pellumdata.tmp-x"sv, ".PellumData.TMP-Ab12Cd."sv, ".pellumdata.tmp-"sv}) {
    EXPECT_FALSE(install_folder::confine(name)) << name;
  }
  // The two numbers of an entry must add up to at most INT64_MAX. The first sum is exactly that,
  // the second is one more, and the third would wrap round to 1 in 64 bits and pass a check made
  // after adding.
  EXPECT_TRUE(install_folder::confine(FileEntry{"a", INT64_MAX - 1, 1}));
  EXPECT_FALSE(install_folder::confine(FileEntry{"a", INT64_MAX, 1}));
  EXPECT_FALSE(install_folder::confine(FileEntry{"a", 2, UINT64_MAX}));
}

// Saves, mods and notes of the user's may lie beside the game's files.
TEST(InstallFolder, CleanUpDeletesOnlyFilesThatTheVersionBeforeListedAndFollowsNoLink) {
  const fakes::TempDir root;
  const fs::path game = root / "game";
  for (const char* name :
       {"bin/kept", "saves/slot", "old", "sub/old", ".pellumdata", ".pellumdata.tmp-Ab12Cd",
        ".pellumremoving", "../outside/file", "../outside/other"})
    put_file(game / name, "");
  // Both links lead to files outside the game folder: "linked" is a folder on the way to listed
  // files, "listed" stands where a listed file belongs.
  fs::create_directory_symlink(root / "outside", game / "linked");
  fs::create_symlink(root / "outside" / "file", game / "listed");
  // The list writes "bin\kept" with a backslash and the result below has "bin/kept", so names are
  // compared in their confined form.
  const FileList now{{"bin\\kept", "v"}, {"listed", "v"}, {"linked/file", "v"}};

  // Without the version before, only what an interrupted save left, the mark of an uninstall cut short (the
  // download repairs the game) and a link in a listed file's place go.
  const auto present = install_folder::remove_replaced_files(game, now, nullptr);
  // "linked/file" is listed and can be reached through the link, yet it does not count as present.
  EXPECT_THAT(present.value(), UnorderedElementsAre("bin/kept", ".pellumdata"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "listed")));
  EXPECT_FALSE(fs::exists(game / ".pellumdata.tmp-Ab12Cd"));
  EXPECT_FALSE(fs::exists(game / ".pellumremoving"));
  EXPECT_TRUE(fs::exists(game / "old"));

  // "old" and "sub\old" are only in this list and go. "bin/kept" is in both and stays, and
  // "linked/other" stays because it lies behind a link.
  const FileList before{{"old", "u"}, {"sub\\old", "u"}, {"bin/kept", "u"}, {"linked/other", "u"}};
  ASSERT_TRUE(install_folder::remove_replaced_files(game, now, &before));
  // The iterator does not descend into linked folders by default, so "linked" shows up as a single
  // entry. "sub" remains although its last file is gone.
  EXPECT_THAT(std::vector<fs::path>(fs::recursive_directory_iterator(game), {}),
              UnorderedElementsAre(game / "bin", game / "bin/kept", game / "saves", game / "saves/slot",
                                   game / "sub", game / "linked", game / ".pellumdata"));
  EXPECT_TRUE(fs::exists(root / "outside" / "file"));
  EXPECT_TRUE(fs::exists(root / "outside" / "other"));
}

// One chunk of three pieces: "a" (10 bytes), "dir/b" (6 bytes) and the empty "dir/c".
class ChunkDownload : public fakes::ClientTest {
 protected:
  ChunkDownload() {
    put_file(sandbox / "source/a", "0123456789");
    put_file(sandbox / "source/dir/b", "abcdef");
    put_file(sandbox / "source/dir/c", "");
    packed = std::make_shared<fakes::PackedVersion>(fakes::pack_folder(sandbox / "source", "g", "v", 100));
    depot.host(packed);
    flag.set(DownloadThreadControl::Go);
  }

  // The reference is mutable although the method is const, since the manifest sits behind a
  // pointer. Tests edit the chunk through it before they call download().
  ChunkData& chunk() const { return packed->information.manifests.at("v").chunks.at(chunk_id); }

  std::shared_ptr<ProgressObject> new_progress() const {
    const auto progress =
        std::make_shared<ProgressObject>(std::make_shared<download_manager::SignalChannel>(1000), true);
    progress->set_size(1);
    return progress;
  }

  // "done", "stopped" or the debug form of the error.
  std::string download(const std::string& endpoint) {
    // The job is built anew for each call, but the open folders, the flag, the set of opened names
    // and the counters belong to the fixture. A second download in one test therefore starts with
    // what the first left in them.
    const download_logic::ChunkJob job{packed->game_id,
                                       packed->version,
                                       chunk_id,
                                       folders,
                                       packed->information.manifests.at("v").key,
                                       chunk(),
                                       packed->information.fileList,
                                       flag,
                                       opened,
                                       fetched->get(0),
                                       written->get(0)};
    const auto outcome = common::block_on(download_logic::download_game_chunk(job, endpoint));
    // An outcome without an error still has two meanings: true is a finished chunk, false one that
    // the stop flag ended.
    return !outcome ? outcome.error().debug() : *outcome ? "done" : "stopped";
  }
  std::string download() { return download(depot.url()); }

  const std::string chunk_id = "v-000000";
  const fs::path folder = sandbox / "game";
  // Members are initialised in the order of their declaration, so this must stay below the folder
  // that it is built from.
  install_folder::OpenFolders folders{folder};
  fakes::Depot depot;
  std::shared_ptr<fakes::PackedVersion> packed;
  const DownloadThreadControl flag{};
  common::Guarded<std::unordered_set<std::string>> opened;
  const std::shared_ptr<ProgressObject> fetched = new_progress(), written = new_progress();
};

TEST_F(ChunkDownload, WritesEachPieceAtItsPlace) {
  put_file(folder / "a", "..............");
  // Ten bytes written from offset 2 cover bytes 2 to 11 of the fourteen dots. Two dots must
  // survive on each side, so the download may neither truncate the file nor write from its start.
  chunk().files[0].start = 2;
  // The pieces account for 16 bytes; what follows them must neither fail the chunk nor end up in a
  // file.
  packed->chunks.at(chunk_id) += "bytes after the last piece";

  EXPECT_EQ(download(), "done");
  EXPECT_EQ(file_text(folder / "a"), "..0123456789..");
  EXPECT_EQ(file_text(folder / "dir/b"), "abcdef");
  EXPECT_EQ(file_text(folder / "dir/c"), "");
  const fakes::Request request = depot.requests().at(0);
  EXPECT_EQ(request.target, "/content/g/v/v-000000");
  EXPECT_TRUE(server.accepts(request.header("Authorization")));
  EXPECT_THAT(*opened.lock(), UnorderedElementsAre("a", "dir/b", "dir/c"));
}

// Finishing skips the files that the download made; they must be as it would have left them.
TEST_F(ChunkDownload, FinishedFilesHaveTheirPermissionsAndNoOlderContentWhateverTheMask) {
  put_file(folder / "a", "0123456789 and what an older version had");
  for (FileEntry& piece : chunk().files) piece.permissions = 0754;
  // With this mask a file created with 0754 would get 0700, so the permissions have to be set
  // explicitly. The mask belongs to the whole process and is put back before the first assertion
  // that could leave the test.
  const mode_t mask = ::umask(077);
  const std::string outcome = download();
  ::umask(mask);
  ASSERT_EQ(outcome, "done");
  ASSERT_TRUE(install_folder::finish_files(folder, packed->information, folders.made_files()));

  // "a" existed before and is not among the files made, so finish_files has to see to it; the
  // other two are skipped there and must already be right.
  EXPECT_THAT(folders.made_files(), UnorderedElementsAre(Pair("dir/b", 0754), Pair("dir/c", 0754)));
  EXPECT_EQ(file_text(folder / "a"), "0123456789");
  for (const std::string name : {"a", "dir/b", "dir/c"})
    EXPECT_EQ(fs::status(folder / name).permissions(), fs::perms(0754)) << name;
}

TEST_F(ChunkDownload, WritesNothingThroughALinkedFolder) {
  fs::create_directories(folder);
  fs::create_directories(sandbox / "elsewhere");
  fs::create_directory_symlink(sandbox / "elsewhere", folder / "dir");
  // The debug form escapes the quotes inside the message, hence the backslashes in the raw string.
  EXPECT_THAT(download(), HasSubstr(R"(\"dir\" is a symbolic link)"));
  EXPECT_TRUE(fs::is_empty(sandbox / "elsewhere"));
}

// The folders of a download stay open from piece to piece; one removed meanwhile is walked to again.
TEST_F(ChunkDownload, AFolderRemovedMeanwhileIsMadeAgainAndALinkInItsPlaceRefused) {
  EXPECT_EQ(download(), "done");
  fs::remove_all(folder / "dir");
  EXPECT_EQ(download(), "done");
  EXPECT_EQ(file_text(folder / "dir/b"), "abcdef");

  fs::remove_all(folder / "dir");
  fs::create_directories(sandbox / "elsewhere");
  fs::create_directory_symlink(sandbox / "elsewhere", folder / "dir");
  EXPECT_THAT(download(), HasSubstr(R"(\"dir\" is a symbolic link)"));
  EXPECT_TRUE(fs::is_empty(sandbox / "elsewhere"));
}

TEST_F(ChunkDownload, PiecesOfOtherVersionsAreCheckedButNotWritten) {
  put_file(folder / "a", "newer");
  // "a" now belongs to version w and "dir/c" to none, so only "dir/b" is written. All 10 + 6 bytes
  // are still fetched, but just 6 count as written.
  packed->information.fileList = {{"a", "w"}, {"dir/b", "v"}};
  EXPECT_EQ(download(), "done");
  EXPECT_EQ(file_text(folder / "a"), "newer");
  EXPECT_FALSE(fs::exists(folder / "dir/c"));
  EXPECT_EQ(fetched->sum(), 16u);
  EXPECT_EQ(written->sum(), 6u);
}

TEST_F(ChunkDownload, EachFailureHasItsError) {
  // The replies fail at different stages: a body of 15 bytes ends one short of the 16 needed, a
  // connection dropped after 12 breaks off within "dir/b", and one dropped at once gives no
  // response at all.
  for (const auto& [profile, error] : std::initializer_list<std::pair<fakes::DepotProfile, std::string>>{
           {{.corrupt = true}, "Checksum"},
           {{.reply = fakes::server_error(404, "no")}, "Communication(InvalidResponse("},
           {{.reply = Reply{502, "<html>"}}, R"(Communication(UnparseableResponse("<html>")))"},
           {{.reply = Reply{200, "fifteen bytes.."}}, R"(IoError("unexpected end of file"))"},
           {{.fault = {.after_body_bytes = 12, .drop = true}}, R"(IoError("error reading response body)"},
           {{.fault = {.drop = true}}, "Communication(FetchError("},
       }) {
    depot.set_profile(profile);
    EXPECT_THAT(download(), StartsWith(error));
  }
  EXPECT_THAT(download("nowhere/"), StartsWith("DownloadError(ParsingError("));

  depot.set_profile({});
  EXPECT_EQ(download(), "done");
  // The count is that of one full download, so the failed attempts before it have left nothing in
  // the sum.
  EXPECT_EQ(fetched->sum(), 16u);

  chunk().files[0].filename = "../escaped";
  // The name must also be listed under the chunk's version, or the piece would be passed over as
  // another version's and its name never put to the test.
  packed->information.fileList["../escaped"] = "v";
  EXPECT_THAT(download(), StartsWith("IoError("));
  EXPECT_FALSE(fs::exists(sandbox / "escaped"));
}

TEST_F(ChunkDownload, StopFlagEndsItMidwayAndBeforeAnyRequest) {
  const auto gate = std::make_shared<fakes::Gate>();
  depot.set_profile({.fault = {.after_body_bytes = 4, .gate = gate}});
  // The depot holds the body after 4 bytes until the gate opens. Setting the flag before opening
  // it ensures that the download sees the stop before the rest arrives.
  const std::jthread pause([&] {
    EXPECT_TRUE(fakes::eventually([&] { return written->sum() == 4; }));
    flag.set(DownloadThreadControl::Stop);
    gate->open();
  });
  EXPECT_EQ(download(), "stopped");
  EXPECT_EQ(file_text(folder / "a"), "0123");

  // The flag is still at Stop, so this call returns before it sends anything: the depot has one
  // request in all, and both counts are back at zero.
  EXPECT_EQ(download(), "stopped");
  EXPECT_EQ(fetched->sum() + written->sum(), 0u);
  EXPECT_EQ(depot.requests().size(), 1u);
}

}  // namespace
}  // namespace games::downloads
