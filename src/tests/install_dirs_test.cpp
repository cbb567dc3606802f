/*
 * Calls the client's commands for install folders, game configuration and game status by name,
 * with JSON arguments, and compares the reply text. A reply is a JSON value, "null" when a command
 * succeeds with nothing to return, or a text that starts with "error: ". The database begins with
 * one install folder; added ones go to the end, and deletion goes by position, so the order of the
 * list is part of what is checked. Several refusals are followed by a look at the list or the
 * disk, to prove that nothing changed.
 */
#include "src/commands/install_dirs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "src/lib.h"
#include "testing/catalogue.h"
#include "testing/client_test.h"
#include "testing/invoke.h"

namespace pellum_app_lib::commands {
namespace {

using namespace testing;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
namespace fs = std::filesystem;

class InstallDirs : public fakes::CommandTest {
 protected:
  // The path goes through the JSON writer, so that a line break or a tab in it reaches the command
  // as an escape and not as broken JSON. The doubled braces are fmt's way to write a single one.
  std::string add(const fs::path& folder, bool allow_non_empty = false) const {
    return reply("add_download_dir", fmt::format(R"({{"newDir":{},"allowNonEmpty":{}}})",
                                                 common::json::write(folder.string()), allow_non_empty));
  }
  std::string folders() const { return reply("fetch_download_dir_stats"); }
};

TEST_F(InstallDirs, PathsAreEqualComponentByComponent) {
  // Repeated slashes, a trailing slash and a "." inside the path do not count, but a leading "./"
  // does. ".." is compared as it stands and not resolved, so /a/b/.. differs from /a. Upper and
  // lower case differ.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a/b", "/a/b/", true}, {"/a//b", "/a/b", true}, {"/a/./b", "/a/b", true}, {"a/b", "./a/b", false},
      {"/a/B", "/a/b", false}, {"/a/b", "a/b", false},  {"/a/b/..", "/a", false}, {"/", "//", true},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(same_path(a, b), equal) << a << " " << b;
}

TEST_F(InstallDirs, AddingChecksTheFolderThenTheList) {
  const fs::path first = borrow_data()->applications.installDirs.at(0);
  const fs::path fresh = sandbox / "new/deeper";
  // Neither "new" nor "deeper" exists, so adding a folder has to create its missing parents too.
  EXPECT_EQ(add(fresh), "null");
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(folders(), common::json::write(std::vector{first.string(), fresh.string()}));

  const fs::path hidden = sandbox / "hidden";
  // A hidden file is enough to make a folder count as not empty.
  fakes::put_file(hidden / ".keep", "");
  EXPECT_EQ(add(hidden), "error: Selected directory cannot contain any existing files");
  EXPECT_EQ(add(hidden, true), "null");

  EXPECT_EQ(add(fresh.string() + "/"), "error: Selected directory already exists in database");
  // The contents are checked before the list. This folder is both non-empty and already listed,
  // and it is the non-empty error that comes back; only with allowNonEmpty does the duplicate
  // show. The trailing slashes do not disguise the duplicate.
  EXPECT_EQ(add(hidden.string() + "//"), "error: Selected directory cannot contain any existing files");
  EXPECT_EQ(add(hidden.string() + "/", true), "error: Selected directory already exists in database");

  fakes::put_file(sandbox / "file", "");
  // Error 20 is Linux's ENOTDIR. It arises both when the path itself is a file and, below, when
  // one of its parents is.
  EXPECT_EQ(add(sandbox / "file"), "error: Not a directory (os error 20)");
  fakes::put_file(sandbox / "blocked", "");
  EXPECT_EQ(add(sandbox / "blocked/below"), "error: Not a directory (os error 20)");

  // A missing argument has to stop the command before it touches the disk, which the check on
  // /never/made confirms.
  EXPECT_EQ(
      reply("add_download_dir", R"({"newDir":"/never/made"})"),
      "error: invalid args `allowNonEmpty` for command `add_download_dir`: command add_download_dir missing "
      "required key allowNonEmpty");
  EXPECT_FALSE(fs::exists("/never/made"));
  EXPECT_EQ(folders(), common::json::write(std::vector{first.string(), fresh.string(), hidden.string()}));
}

// Only a folder of the user's that the client can write to, named in full; nothing is made for the others.
TEST_F(InstallDirs, OnlyAnAbsoluteWritableFolderIsAdded) {
  const std::string before = folders();
  fs::create_directory_symlink("/etc", sandbox / "to-etc");
  // The path is judged by where it leads: /tmp/.. is the root, and to-etc/games lies below /etc
  // through the link although "games" does not exist. An empty path counts as not absolute.
  const std::pair<fs::path, const char*> refused[] = {
      {"relative", "error: Selected directory must be an absolute path"},
      {"", "error: Selected directory must be an absolute path"},
      {sandbox / "new\nline", "error: Selected directory cannot have control characters in its path"},
      {sandbox / "tab\tbed", "error: Selected directory cannot have control characters in its path"},
      {"/", "error: Selected directory belongs to the operating system"},
      {"//", "error: Selected directory belongs to the operating system"},
      {"/tmp/..", "error: Selected directory belongs to the operating system"},
      {"/etc", "error: Selected directory belongs to the operating system"},
      {"/etc/pellum-games", "error: Selected directory belongs to the operating system"},
      {"/proc", "error: Selected directory belongs to the operating system"},
      {"/proc/self", "error: Selected directory belongs to the operating system"},
      {sandbox / "to-etc/games", "error: Selected directory belongs to the operating system"},
  };
  // Non-empty folders are allowed in this call, so a folder such as /etc cannot be refused merely
  // for having files in it.
  for (const auto& [folder, error] : refused) EXPECT_EQ(add(folder, true), error) << folder;
  EXPECT_FALSE(fs::exists("/etc/pellum-games"));
  EXPECT_FALSE(fs::exists(sandbox / "new\nline"));
  EXPECT_FALSE(fs::exists("relative"));

  // A folder the client may not write to, whoever runs the test.
  const fs::path locked = sandbox / "locked";
  fs::create_directory(locked);
  // Permission bits do not stop root from writing, so root gets a read-only mount instead; for
  // other users it is enough to take away the write bit.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mount("tmpfs", locked.c_str(), "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // Only the start is compared, since the reason after it differs between a read-only mount and a
  // missing permission.
  EXPECT_THAT(add(locked, true), StartsWith("error: Selected directory cannot be written to: "));
  // A folder that is still a mount point cannot be removed, so the mount has to go before the
  // sandbox can be cleared.
  if (::geteuid() == 0) ::umount(locked.c_str());
  EXPECT_EQ(folders(), before);
}

TEST_F(InstallDirs, DeletingMovesTheLaterFoldersForward) {
  for (const char* name : {"b", "c"}) ASSERT_EQ(add(sandbox / name), "null");
  const std::string before = folders();
  // The list holds three folders at positions 0 to 2, so 3 is the first one past the end. The
  // others show that an index must be a whole JSON number that is not negative: 1.0 and "1" are
  // refused although position 1 exists.
  for (const char* index : {"3", "-1", "1.0", R"("1")"}) {
    EXPECT_THAT(reply("delete_download_dir", fmt::format(R"({{"index":{}}})", index)), StartsWith("error: "));
  }
  EXPECT_EQ(reply("delete_download_dir", R"({"index":3})"),
            "error: There is no install directory at position 3");
  EXPECT_EQ(folders(), before);

  EXPECT_EQ(reply("delete_download_dir", R"({"index":0})"), "null");
  EXPECT_EQ(folders(), common::json::write(std::vector{(sandbox / "b").string(), (sandbox / "c").string()}));
  // After each deletion the next folder has moved to position 0, so the same call removes b and
  // then c.
  EXPECT_EQ(reply("delete_download_dir", R"({"index":0})"), "null");
  EXPECT_EQ(reply("delete_download_dir", R"({"index":0})"), "null");
  EXPECT_EQ(folders(), "[]");
}

TEST_F(InstallDirs, TheConfigurationOfTheInstalledVersionIsReplacedWhole) {
  // Reads the record anew on each call. Version "v" must be in the database by then, since at()
  // throws on a missing key.
  const auto configuration = [] {
    return common::json::write(borrow_data()->applications.gameVersions.at("v").user_configuration);
  };
  EXPECT_EQ(reply("update_game_configuration",
                  R"({"gameId":"g","options":{"launchTemplate":"{}","enableUpdates":true}})"),
            "error: Could not locate any installed version of game ID g in the database");

  fakes::store_installed_game("g", "v", data_root / "games/g");
  // The handler is set beforehand so that the next update can prove the replacement: its options
  // do not name a handler, and the result has null there, not "wine".
  borrow_data_mut()->applications.gameVersions.at("v").user_configuration.override_handler = "wine";
  EXPECT_EQ(reply("update_game_configuration",
                  R"({"gameId":"g","options":{"launchTemplate":"gamemoderun {}","enableUpdates":true}})"),
            "null");
  EXPECT_EQ(
      configuration(),
      R"({"launchTemplate":"gamemoderun {}","overrideProtonPath":null,"overrideHandler":null,"enableUpdates":true})");
  // Options may also come as an array, taken by position: launch template, Proton path, handler,
  // updates.
  EXPECT_EQ(reply("update_game_configuration", R"({"gameId":"g","options":["{} -x","/proton",null,false]})"),
            "null");
  EXPECT_EQ(
      configuration(),
      R"({"launchTemplate":"{} -x","overrideProtonPath":"/proton","overrideHandler":null,"enableUpdates":false})");

  // The two overrides may be left out and become null, but the launch template and the update
  // switch have no default.
  EXPECT_THAT(reply("update_game_configuration", R"({"gameId":"g","options":{"enableUpdates":true}})"),
              HasSubstr("missing field `launchTemplate`"));
  EXPECT_THAT(reply("update_game_configuration", R"({"gameId":"g","options":{"launchTemplate":"{}"}})"),
              HasSubstr("missing field `enableUpdates`"));

  // The game's status still names v as installed while the record of that version is gone.
  borrow_data_mut()->applications.gameVersions.erase("v");
  EXPECT_EQ(reply("update_game_configuration",
                  R"({"gameId":"g","options":{"launchTemplate":"{}","enableUpdates":true}})"),
            "error: The installed version v of game g has no record in the database");
  // Looking for the missing version must not create an empty record for it.
  EXPECT_FALSE(borrow_data()->applications.gameVersions.contains("v"));
}

TEST_F(InstallDirs, AGamesStatusIsThePairOfStoredAndTransient) {
  EXPECT_EQ(reply("fetch_game_status", R"({"id":"unknown"})"), "[null,null]");
  // Asking for the status of an unknown game is a read and must leave no entry behind.
  EXPECT_FALSE(borrow_data()->applications.gameStatuses.contains("unknown"));
  fakes::store_installed_game("g", "v", "/games/g");
  EXPECT_EQ(
      reply("fetch_game_status", R"({"id":"g"})"),
      R"([{"type":"Installed","install_type":{"type":"Installed"},"version_id":"v","install_dir":"/games/g",)"
      R"("update_available":false},null])");
  // The key is the game with its version. While v2 is being downloaded the stored half of the pair
  // comes back as null, although nothing here has removed the installed v.
  borrow_data_mut()->applications.transientStatuses[{"g", "v2"}] = database::transient::Downloading{"v2"};
  EXPECT_EQ(reply("fetch_game_status", R"({"id":"g"})"),
            R"([null,{"type":"Downloading","version_id":"v2"}])");
}

}  // namespace
}  // namespace pellum_app_lib::commands
