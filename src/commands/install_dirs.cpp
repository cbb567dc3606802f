/*
 * Keeps the list of install folders in the database, and reads or changes what is stored for a
 * single game. A new folder passes through checks that go from its path text to its place on the
 * disk, its contents and a trial write; only then is it listed and scanned. The commands take
 * their own database borrow and answer with JSON text, "null" where there is nothing to tell, or
 * with an error message.
 */
#include "src/commands/install_dirs.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"
#include "common/try.h"
#include "database/interface.h"
#include "games/library.h"
#include "games/scan.h"

namespace pellum_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using games::library::LibraryError;

std::unexpected<std::string> io_failure(std::error_code failure) {
  return std::unexpected(common::IoError::from(failure).message);
}

// Splits by text alone, without the disk: "/games//a/./b/" gives "/", "games", "a", "b". ".."
// stays a part like any other. The views point into `path`, which must outlive the result.
std::vector<std::string_view> components(const fs::path& path) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = path.native(); !rest.empty();) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, end);
    if (end == 0 && parts.empty()) parts.push_back("/");
    // A leading "." is kept, so "./a" gives ".", "a" and differs from "a".
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    // After the last part end + 1 lies past the end, and remove_prefix must not be given more than
    // the size.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return parts;
}

// The operating system's own trees: no place for games, even for a user who may write there.
constexpr std::string_view kSystemFolders[] = {"/bin",   "/boot",   "/dev",  "/etc",  "/lib", "/lib32",
                                               "/lib64", "/libx32", "/proc", "/sbin", "/sys", "/usr"};

// What the folder must be before anything is made or listed.
std::expected<void, std::string> acceptable(const fs::path& folder) {
  // A relative path would change its meaning with the working directory. The empty string is not
  // absolute either and ends here.
  if (!folder.is_absolute()) return std::unexpected("Selected directory must be an absolute path");
  // As a signed char, the bytes of a UTF-8 name from 0x80 up would be negative and count as
  // control characters; hence unsigned.
  if (std::ranges::any_of(folder.native(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
    return std::unexpected("Selected directory cannot have control characters in its path");
  }
  std::error_code failure;
  // Links resolved, so that one to a system folder is caught too.
  const fs::path resolved = fs::weakly_canonical(folder, failure).lexically_normal();
  // The folder need not exist yet: weakly_canonical resolves the part that does and appends the
  // rest. If it fails, the path is tidied as text only, so "/games/../usr" is still checked as
  // "/usr".
  const fs::path checked = failure ? folder.lexically_normal() : resolved;
  // The root is compared for equality and not put in the table, where it would contain every
  // absolute path.
  const bool system = checked == checked.root_path() || std::ranges::any_of(kSystemFolders, [&](auto top) {
                        return common::path_contains(fs::path(top), checked);
                      });
  if (system) return std::unexpected("Selected directory belongs to the operating system");
  return {};
}

// Tried by making a file that has no name, so nothing is left behind.
std::expected<void, std::string> writable(const fs::path& folder) {
  // This open needs the same rights as a real write, so a read-only mount is refused too. Closing
  // the descriptor frees the file.
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe >= 0) return ::close(probe), std::expected<void, std::string>{};
  // A file system without unnamed files: ask for the right instead.
  if ((errno == EOPNOTSUPP || errno == EISDIR) &&
      ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return {};
  }
  // errno belongs to the last call that failed: if the fallback ran, the message tells of the
  // missing right, not of the unsupported flag.
  return std::unexpected("Selected directory cannot be written to: " + common::IoError::from_errno().message);
}

}  // namespace

// Compares spelling only: "/a/../b" and "/b", or a link and its target, count as different.
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

Reply add_download_dir(const AppHandle&, std::string new_dir, bool allow_non_empty) {
  const fs::path folder = std::move(new_dir);

  TRY_VOID(acceptable(folder));
  std::error_code failure;
  // Only the error code matters: a folder that does not exist sets it, which leads to its creation
  // below. Other failures take that way too and are reported if the creation fails.
  static_cast<void>(fs::status(folder, failure));
  if (failure) {
    if (fs::create_directories(folder, failure); failure) return io_failure(failure);
  } else {
    // Opening the iterator also refuses a path that names a plain file. One entry, hidden or not,
    // makes the folder non-empty; the rest is not walked.
    const fs::directory_iterator entries(folder, failure);
    if (failure) return io_failure(failure);
    if (!allow_non_empty && entries != fs::directory_iterator()) {
      return std::unexpected("Selected directory cannot contain any existing files");
    }
  }
  TRY_VOID(writable(folder));
  {
    // The braces end the write borrow, and with it the saving of the list, before the scan starts.
    const auto db = borrow_data_mut();
    auto& folders = db->applications.installDirs;
    // Compared with same_path, so that "/games/" is not listed beside "/games".
    if (std::ranges::any_of(folders, [&](const fs::path& listed) { return same_path(listed, folder); })) {
      return std::unexpected("Selected directory already exists in database");
    }
    folders.push_back(folder);
  }
  games::scan::scan_install_dirs();
  return "null";
}

// The answer keeps the stored order, because a folder's position in it is the index that
// delete_download_dir takes.
Reply fetch_download_dir_stats(const AppHandle&) {
  // A copy, so that the borrow ends with this statement.
  const std::vector<fs::path> folders = borrow_data()->applications.installDirs;
  std::vector<std::string> texts;
  for (const fs::path& folder : folders) {
    // A path may hold any bytes, but JSON text must be UTF-8. One such folder fails the whole
    // answer; leaving it out would shift the positions of those after it.
    if (!common::is_utf8(folder.native())) return std::unexpected("path contains invalid UTF-8 characters");
    texts.push_back(folder.native());
  }
  return common::json::write(texts);
}

// Takes the folder off the list and leaves its files on the disk. Later folders move down by one,
// so positions fetched before no longer hold.
Reply delete_download_dir(const AppHandle&, std::uint64_t index) {
  const auto db = borrow_data_mut();
  auto& folders = db->applications.installDirs;
  // Covers the empty list as well: its size 0 refuses index 0.
  if (index >= folders.size()) {
    return std::unexpected(fmt::format("There is no install directory at position {}", index));
  }
  folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(index));
  return "null";
}

// Goes from the game to its installed version and from there to that version's record, so only an
// installed game can be configured.
Reply update_game_configuration(const AppHandle&, std::string game_id, database::UserConfiguration options) {
  const auto db = borrow_data_mut();
  const auto installed = db->applications.installedGameVersion.find(game_id);
  if (installed == db->applications.installedGameVersion.end()) {
    return std::unexpected(LibraryError{LibraryError::MetaNotFound, game_id}.to_string());
  }
  const auto version = db->applications.gameVersions.find(installed->second.version);
  if (version == db->applications.gameVersions.end()) {
    return std::unexpected(fmt::format("The installed version {} of game {} has no record in the database",
                                       installed->second.version, game_id));
  }
  // Replaces the stored configuration as a whole; nothing is merged.
  version->second.user_configuration = options;
  return "null";
}

Reply fetch_game_status(const AppHandle&, std::string game_id) {
  const auto db = borrow_data();
  return common::json::write(games::library::get_game_status(db->applications, game_id));
}

}  // namespace pellum_app_lib::commands
