/*
 * Prepares a game's folder for a download, opens its files for writing, and clears away or
 * completes what is in it. Names pass through confine, which yields a plain relative path, and
 * open_folder and open_below then walk that path from one descriptor to the next without following
 * links. The steps depend on order: check_information judges the server's answer before the folder
 * changes, OpenFolders hands out files while pieces arrive, and finish_files corrects lengths and
 * permissions after the last piece. OpenFolders records the files that it made, so that
 * finish_files can pass over them.
 */
#include "games/downloads/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "common/log.h"
#include "common/text.h"
#include "common/thread_rules.h"
#include "common/try.h"
#include "games/downloads/pellum_data.h"

namespace games::downloads::install_folder {
namespace {

using common::IoError;
using pellum_data::kStateFileName;

constexpr common::Logger logger{"games::downloads::download_agent"};
constexpr std::uint64_t kMaxFileSize = std::numeric_limits<off_t>::max();

// The owner keeps read and write access, or no later piece or update could be written.
mode_t mode_of(const FileEntry& piece) { return (piece.permissions & 0755) | 0600; }

std::unexpected<IoError> refused(std::string_view name, std::string_view why) {
  return std::unexpected(
      IoError::other(fmt::format("refusing the name {}: {}", common::debug_quoted(name), why)));
}

IoResult<> check(int status) {
  if (status < 0) return std::unexpected(IoError::from_errno());
  return {};
}

// Links are not followed; the names are confined, so the walk stays below the folder.
IoResult<common::File> open_below(const common::File& folder, const std::string& name, int flags,
                                  mode_t mode = 0) {
  // O_NOFOLLOW guards only the last component of a path, so the name passed here must be a single
  // component; open_folder therefore descends one folder at a time.
  const int descriptor =
      TEMP_FAILURE_RETRY(::openat(folder.descriptor(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (descriptor >= 0) return common::File(descriptor);
  const IoError error = IoError::from_errno();
  // A link met with O_NOFOLLOW gives ELOOP, but with O_DIRECTORY added the kernel reports ENOTDIR,
  // so both codes lead to the message about links.
  if (error.code != std::errc::too_many_symbolic_link_levels && error.code != std::errc::not_a_directory)
    return std::unexpected(error);
  return std::unexpected(IoError::other(
      fmt::format("{} is a symbolic link, and nothing is written through one", common::debug_quoted(name))));
}

// Splits at the last slash: "a/b/c.txt" gives "a/b" and "c.txt", and "c.txt" gives an empty
// parent. The parent is a view into the argument, which must outlive it; the leaf is a copy
// because the system calls need a terminating NUL.
std::pair<std::string_view, std::string> split_parent(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == name.npos) return {{}, std::string(name)};
  return {name.substr(0, slash), std::string(name.substr(slash + 1))};
}

// A folder whose entries cannot be read counts as holding some.
bool holds_nothing(const fs::path& folder) {
  std::error_code error;
  // The status is that of the path itself, so a link, even one to an empty folder, is no directory
  // here and counts as holding something.
  const fs::file_status status = fs::symlink_status(folder, error);
  if (status.type() == fs::file_type::not_found) return true;
  return fs::is_directory(status) && fs::is_empty(folder, error) && !error;
}

// What the system takes away from the permissions of a new file; nothing when it cannot be read.
std::optional<mode_t> file_mode_mask() {
  // Read once and kept for the life of the process, so a later change of the mask goes unnoticed.
  // The mask comes from /proc because umask() can report it only by replacing it, which would
  // affect files that other threads make meanwhile.
  static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
    // The leading newline ties the match to the start of a line. For "\nUmask:\t0022" the rest
    // begins at the tab, the digits at offset 1, and base 8 gives 0022.
    constexpr std::string_view kKey = "\nUmask:";
    const auto status = common::read_file("/proc/self/status");
    const std::size_t at = status ? status->find(kKey) : std::string::npos;
    if (at == std::string::npos) return std::nullopt;
    const std::string_view rest = std::string_view(*status).substr(at + kKey.size());
    const std::size_t digits = rest.find_first_not_of(" \t");
    mode_t value = 0;
    // With no digits, find_first_not_of may return npos; the minimum turns that into an empty
    // range, which from_chars reports as an error instead of reading past the text.
    const auto [end, error] =
        std::from_chars(rest.data() + std::min(digits, rest.size()), rest.data() + rest.size(), value, 8);
    if (error != std::errc{}) return std::nullopt;
    return value;
  }();
  return mask;
}

// What an interrupted rewrite of the state file leaves beside it starts with this.
const std::string& temporary_state_prefix() {
  static const std::string prefix = std::string(kStateFileName) + std::string(common::kTemporaryMark);
  return prefix;
}

struct Shape {
  std::uint64_t size = 0;
  mode_t mode = 0;
};

// Shortens and never lengthens: an old file of 300 bytes whose pieces end at 200 is cut to 200,
// while a shorter one keeps its size. A file that already fits is not even opened.
IoResult<> finish_file(const common::File& parent, const std::string& leaf, Shape wanted) {
  struct stat status {};
  TRY_VOID(check(::fstatat(parent.descriptor(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW)));
  const bool too_long = static_cast<std::uint64_t>(status.st_size) > wanted.size;
  // Comparing all of 07777 also catches stray set-user-ID or sticky bits. A link shows mode 0777
  // on Linux, which mode_of cannot produce, so it does not return here and open_below refuses it.
  if (!too_long && (status.st_mode & 07777) == wanted.mode) return {};

  // ftruncate needs a descriptor open for writing; fchmod works on a read-only one.
  TRY(const common::File file, open_below(parent, leaf, too_long ? O_WRONLY : O_RDONLY));
  if (too_long && ::ftruncate(file.descriptor(), wanted.size) != 0)
    return std::unexpected(IoError::from_errno());
  // FAT and its kin have no permissions to set, and games run from them all the same.
  ::fchmod(file.descriptor(), wanted.mode);
  return {};
}

}  // namespace

// Rebuilds the name from its components and drops empty ones and ".": "data\./maps//a.pak" becomes
// "data/maps/a.pak". Two spellings of one path thus give equal strings, which check_information
// and remove_replaced_files rely on when they compare names.
IoResult<std::string> confine(std::string_view name) {
  constexpr std::string_view kSeparators = "/\\";
  // The system calls take C strings and would stop at the NUL, so the file opened would be another
  // than the one checked.
  if (name.contains('\0')) return refused(name, "it contains a NUL");
    // "X: Beyond the Frontier" is an ordinary name here; only Windows reads it as a drive.
#ifdef _WIN32
  const bool names_a_drive = name.size() >= 2 && common::is_ascii_letter(name[0]) && name[1] == ':';
#else
  constexpr bool names_a_drive = false;
#endif
  if (names_a_drive || name.find_first_of(kSeparators) == 0) return refused(name, "it is absolute");

  std::string path;
  for (std::size_t at = 0, end = 0; at < name.size(); at = end + 1) {
    // Without a further separator the search gives npos, which is clamped to the size; the step to
    // end + 1 then ends the loop.
    end = std::min(name.find_first_of(kSeparators, at), name.size());
    const std::string_view component = name.substr(at, end - at);
    if (component.empty() || component == ".") continue;
    if (component == "..") return refused(name, "it leads out of its folder");
    // In any case of letters, and with trailing dots and spaces, which FAT and its kin drop: the folder may
    // be on such a file system.
    if (path.empty()) {
      // The client's own files lie directly in the folder, so only the first kept component is
      // compared; "sub/.pellumowned" passes. ".PellumOwned. " is cut and lowered to ".pellumowned"
      // and refused. A leading "./" does not hide such a name, because path is still empty after
      // it.
      const std::string lower =
          common::to_ascii_lower(component.substr(0, component.find_last_not_of(". ") + 1));
      if (lower == kStateFileName) return refused(name, "it is the state file");
      if (lower == kOwnedMarkName) return refused(name, "it is the mark of a folder that Pellum made");
      if (lower == kRemovalMarkName) return refused(name, "it is the mark of an uninstall");
      // The start-up scan and the uninstall delete these.
      if (lower.starts_with(temporary_state_prefix()))
        return refused(name, "it is a temporary file of the state file");
    }
    if (!path.empty()) path += '/';
    path += component;
  }
  // Names such as "." or "./" have no component left and would mean the folder itself.
  if (path.empty()) return refused(name, "it is empty");
  return path;
}

IoResult<std::string> confine(const FileEntry& piece) {
  // Subtracting avoids the overflow that start + length could have, and the length is tested first
  // so that the subtraction cannot wrap. Code that has confined a piece may add the two freely.
  if (piece.length > kMaxFileSize || piece.start > kMaxFileSize - piece.length) {
    return refused(piece.filename, "its piece ends beyond the largest file offset");
  }
  return confine(piece.filename);
}

// Works in three passes: the listed names, then the pieces of each manifest, then the coverage of
// each file. It touches no file, so a refusal leaves the disk as it was.
IoResult<> check_information(const DownloadInformation& information) {
  // By the path that each listed name leads to. Most names are written plainly and need no copy.
  std::unordered_map<std::string_view, std::string_view> listed;
  // Holds the rewritten paths that the keys of listed point to. A deque leaves its elements in
  // place as it grows; in a vector, short strings would move and the views would dangle.
  std::deque<std::string> rewritten;
  listed.reserve(information.fileList.size());
  for (const auto& [name, manifest_key] : information.fileList) {
    TRY(std::string path, confine(name));
    if (!information.manifests.contains(manifest_key)) {
      return refused(name, fmt::format("it is listed under the manifest {}, which the server did not send",
                                       common::debug_quoted(manifest_key)));
    }
    const std::string_view key = path == name ? std::string_view(name) : rewritten.emplace_back(path);
    if (const auto [other, added] = listed.try_emplace(key, name); !added) {
      return refused(name,
                     fmt::format("it leads to the same file as {}", common::debug_quoted(other->second)));
    }
  }

  struct Span {
    const std::string* file;  // The listed name, which the pieces that are written carry as it is.
    std::uint64_t start, end;
  };
  // Pointers to unrelated objects are ordered only by std::less.
  const auto by_file = [](const Span& a, const Span& b) {
    if (a.file != b.file) return std::less<>()(a.file, b.file);
    return std::pair(a.start, a.end) < std::pair(b.start, b.end);
  };
  std::vector<Span> written;
  for (const auto& [key, manifest] : information.manifests) {
    for (const auto& [id, chunk] : manifest.chunks) {
      for (const FileEntry& piece : chunk.files) {
        TRY(const std::string path, confine(piece));
        // The lookup uses the name as the piece spells it. With "data/a.pak" listed, a piece for
        // "data\a.pak" is not found here, but its confined path is in listed, so it is refused. A
        // piece of a listed file that sits in another manifest than the listed one is passed over.
        const auto file = information.fileList.find(piece.filename);
        if (file == information.fileList.end()) {
          // Not written, unless another name of the same file would be.
          if (const auto other = listed.find(path); other != listed.end()) {
            return refused(piece.filename, fmt::format("it leads to the same file as {}",
                                                       common::debug_quoted(other->second)));
          }
        } else if (file->second == key) {
          // A piece far out would make a sparse file of that size, which the disk check never saw coming.
          if (piece.start + piece.length > information.installSize)
            return refused(piece.filename, "its piece ends beyond the version's install size");
          // Spans are half-open, and the sum cannot overflow after confine(piece). The pointer
          // identifies the entry of fileList and stays valid because information is not changed.
          written.push_back({&file->first, piece.start, piece.start + piece.length});
        }
      }
    }
  }

  // Each listed file is written whole, each byte by one piece.
  std::ranges::sort(written, by_file);
  std::vector<const std::string*> carried;
  // Sweeps each file's spans in order of start, with end as the first byte not yet covered. [0,10)
  // and [10,25) move it to 10 and then 25; a second span from 12 leaves 10 to 11 uncovered, and
  // one from 8 overlaps. An empty piece within the covered range passes, and an empty file needs a
  // single piece [0,0).
  for (std::size_t at = 0; at < written.size();) {
    const std::string* file = written[at].file;
    std::uint64_t end = 0;
    for (; at < written.size() && written[at].file == file; ++at) {
      const Span& span = written[at];
      if (span.start > end) {
        return refused(*file, fmt::format("no piece holds its bytes {} to {}", end, span.start - 1));
      }
      if (span.start < end && span.end > span.start) {
        return refused(*file, fmt::format("two pieces hold its bytes from {} on", span.start));
      }
      end = std::max(end, span.end);
    }
    carried.push_back(file);
  }
  for (const auto& [name, manifest_key] : information.fileList) {
    // carried is in the order of std::less because written was sorted by pointer first. The search
    // needs the address of the key in fileList itself, so name must stay a reference and not
    // become a copy.
    if (!std::ranges::binary_search(carried, &name, std::less<>())) {
      return refused(name,
                     fmt::format("no chunk of the manifest {} holds it", common::debug_quoted(manifest_key)));
    }
  }
  return {};
}

// open_folder refuses a link only at the last component of its folder, so the folders between the
// install directory and the game's folder are looked at here. The install directory itself may be
// a link, and a component that does not exist yet passes.
IoResult<> check_no_links(const fs::path& install_dir, const std::string& folder_name) {
  fs::path path = install_dir;
  for (const fs::path& component : fs::path(folder_name)) {
    path /= component;
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
      return std::unexpected(IoError::other(fmt::format(
          "{} is a symbolic link, and Pellum installs nothing through one", common::path_text(path))));
    }
  }
  return {};
}

MadeFolder::~MadeFolder() {
  // Empty after keep(), after a move, or when make_game_folder wrote no mark; without this test a
  // moved-from object would take away the mark that its successor looks after.
  if (marked_.empty()) return;
  if (const auto opened = open_folder(marked_, "", false))
    ::unlinkat(opened->descriptor(), std::string(kOwnedMarkName).c_str(), 0);
}

IoResult<MadeFolder> make_game_folder(const fs::path& install_dir, const std::string& folder_name) {
  const fs::path folder = install_dir / folder_name;
  const bool fresh = holds_nothing(folder);
  TRY_VOID(common::create_directories(folder));
  // A folder marked by an earlier install contains that mark and so is not fresh. The empty result
  // keeps the destructor from deleting a mark that this call did not write.
  if (!fresh) return MadeFolder({});
  TRY(const common::File opened, open_folder(folder, "", false));
  TRY(const common::File mark, open_below(opened, std::string(kOwnedMarkName), O_WRONLY | O_CREAT, 0644));
  return MadeFolder(folder);
}

// A link or a folder with the mark's name does not count, and neither does a folder that cannot be
// opened, so doubt is resolved as not owned.
bool is_owned_folder(const fs::path& folder) {
  const auto opened = open_folder(folder, "", false);
  struct stat status {};
  return opened &&
         ::fstatat(opened->descriptor(), std::string(kOwnedMarkName).c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         S_ISREG(status.st_mode);
}

IoResult<std::vector<fs::directory_entry>> list_files_recursive(const fs::path& folder) {
  common::expect_may_block_long("walking a folder");
  std::vector<fs::directory_entry> files;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Separate from the error of the walk: an entry whose type cannot be read is listed, and the
    // walk goes on.
    std::error_code unknown;
    // is_directory follows links, so the test for a link comes first; otherwise a link to a folder
    // would be left out of the list.
    if (entry->is_symlink(unknown) || !entry->is_directory(unknown)) files.push_back(*entry);
  }
  if (error) return std::unexpected(IoError::from(error));
  return files;
}

IoResult<common::File> open_folder(const fs::path& folder, std::string_view relative, bool make) {
  const auto open = [&] { return common::File::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW); };
  auto opened = open();
  if (!opened && opened.error().is_not_found() && make) {
    TRY_VOID(common::create_directories(folder));
    opened = open();
  }
  if (!opened) return std::unexpected(opened.error());
  common::File current = std::move(*opened);
  // Each step starts from the descriptor of the folder before it, so replacing a folder higher up
  // does not divert the walk. An empty relative path skips the loop and gives the folder itself.
  for (std::size_t at = 0; at < relative.size();) {
    const std::size_t end = std::min(relative.find('/', at), relative.size());
    const std::string component(relative.substr(at, end - at));
    at = end + 1;
    auto next = open_below(current, component, O_RDONLY | O_DIRECTORY);
    if (!next && next.error().is_not_found() && make) {
      // EEXIST means that someone else, such as another worker, made the folder since the failed
      // open. The open that follows still refuses it if it is a link.
      if (::mkdirat(current.descriptor(), component.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(IoError::from_errno());
      next = open_below(current, component, O_RDONLY | O_DIRECTORY);
    }
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

IoResult<std::shared_ptr<const common::File>> OpenFolders::open(std::string_view relative) {
  // Enough for the folders that the workers are in at once; descriptors are not to be used up.
  constexpr std::size_t kMaxOpen = 64;
  const std::string key(relative);
  // The lock ends with this statement, so the slow walk below does not hold up the other threads.
  if (const auto open = open_.lock(); open->contains(key)) return open->at(key);
  TRY(common::File opened, open_folder(folder_, relative, true));
  const auto shared = std::make_shared<const common::File>(std::move(opened));
  const auto open = open_.lock();
  // Emptying the cache closes no folder that is in use, since each caller shares ownership of its
  // descriptor.
  if (open->size() >= kMaxOpen) open->clear();
  // Two threads may have walked to the same folder at once; the first to arrive here stays in the
  // cache, and both get that one.
  return open->try_emplace(key, shared).first->second;
}

IoResult<common::File> OpenFolders::open_piece(std::string_view name, const FileEntry& piece) {
  const auto [above, leaf] = split_parent(name);
  // Stays held through the retry. Folders whose names hash to the same slot share a mutex, which
  // costs waiting but nothing else.
  const std::lock_guard turn(turn_of(create_turns_, above));
  TRY(const auto parent, open(above));
  auto file = create(*parent, name, leaf, mode_of(piece));
  if (file || !file.error().is_not_found()) return file;
  // The folder was removed since it was opened: walk to it again, which makes it anew and refuses a link put
  // in its place.
  open_.lock()->erase(std::string(above));
  TRY(const auto again, open(above));
  // The name is in opened_ by now, so this call opens without O_EXCL and adds nothing to made_.
  return create(*again, name, leaf, mode_of(piece));
}

IoResult<common::File> OpenFolders::create(const common::File& parent, std::string_view name,
                                           const std::string& leaf, mode_t mode) {
  // Only the first piece of a name tries O_EXCL, whose success proves that the file is new and
  // holds no older content. Later pieces, and a first one that finds an existing file, use the
  // plain open below, which does not truncate.
  if (opened_.lock()->emplace(name).second) {
    auto made = open_below(parent, leaf, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (made) {
      // The permissions as finishing sets them, which then has nothing to do.
      const std::optional<mode_t> mask = file_mode_mask();
      // openat has already applied the mask. Mode 0755 under mask 0022 loses nothing and needs no
      // call; under 0077 it loses 055, which fchmod restores. If that fails, the file is still
      // returned but not recorded, so finish_files tries again.
      if ((!mask || (mode & *mask)) && ::fchmod(made->descriptor(), mode) != 0) return made;
      made_.lock()->insert_or_assign(std::string(name), mode);
      return made;
    }
    if (made.error().code != std::errc::file_exists) return made;
  }
  return open_below(parent, leaf, O_WRONLY | O_CREAT, mode);
}

IoResult<std::unordered_set<std::string>> remove_replaced_files(const fs::path& folder, const FileList& files,
                                                                const FileList* previous) {
  std::unordered_set<std::string> expected, present;
  for (const auto& [name, manifest_key] : files) {
    // A bad name in the new list stops the call before anything is deleted. In the previous list
    // it is merely skipped, so nothing is deleted on its account.
    TRY(std::string path, confine(name));
    expected.insert(std::move(path));
  }
  std::unordered_set<std::string> replaced;
  if (previous) {
    for (const auto& [name, manifest_key] : *previous) {
      if (auto path = confine(name); path && !expected.contains(*path)) replaced.insert(std::move(*path));
    }
  }
  const std::string& temporary_prefix = temporary_state_prefix();
  // The whole listing is taken before the first deletion, so the walk does not run over a changing
  // folder.
  TRY(const auto entries, list_files_recursive(folder));
  for (const fs::directory_entry& entry : entries) {
    std::string name = entry.path().lexically_relative(folder);
    std::error_code error;
    const bool is_file = !entry.is_symlink(error) && entry.is_regular_file(error);
    // The state file is kept and, when there, appears in the result beside the listed files.
    if (is_file && (name == kStateFileName || expected.contains(name))) {
      present.insert(std::move(name));
      continue;
    }
    // A link at a listed name is replaced by the file; deleting a link leaves what it points to.
    const bool gone = replaced.contains(name) || (!is_file && expected.contains(name)) ||
                      name.starts_with(temporary_prefix) || name == kRemovalMarkName;
    if (!gone) continue;
    logger.debug("deleted {}", common::path_text(entry.path()));
    fs::remove(entry.path(), error);
    if (error) return std::unexpected(IoError::from(error));
  }
  return present;
}

void remove_state_leftovers(const fs::path& folder) {
  common::expect_may_block_long("walking a folder");
  const std::string& temporary_prefix = temporary_state_prefix();
  std::error_code error;
  // Looks only at the folder's direct entries. Errors end the walk or skip an entry without being
  // reported, so callers cannot learn whether something was left.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().native().starts_with(temporary_prefix)) continue;
    std::error_code ignored;
    if (!entry->is_directory(ignored) && fs::remove(entry->path(), ignored))
      logger.debug("deleted {}", common::path_text(entry->path()));
  }
}

void remove_written_files(const fs::path& folder, const std::unordered_set<std::string>& names) {
  // In descending order a path comes before its own prefixes, "a/b" before "a", so inner folders
  // are removed before those that hold them.
  std::set<std::string, std::greater<>> folders;
  const auto remove = [&](std::string_view name) {
    const auto [above, leaf] = split_parent(name);
    const auto parent = open_folder(folder, above, false);
    if (parent && ::unlinkat(parent->descriptor(), leaf.c_str(), 0) != 0 && errno != ENOENT)
      logger.warn("could not delete {}: {}", common::path_text(folder / name), IoError::from_errno().message);
    // Records each folder above the file: "a/b/c.txt" adds "a/b" and "a". This happens even if the
    // file was already gone, so that a repeated call still removes the empty folders.
    for (std::string_view up = above; !up.empty(); up = split_parent(up).first) folders.emplace(up);
  };
  for (const std::string& name : names) remove(name);
  remove(kStateFileName);
  remove(kOwnedMarkName);
  remove_state_leftovers(folder);
  // Deepest first; a folder that still holds something stays.
  for (const std::string& name : folders) {
    const auto [above, leaf] = split_parent(name);
    if (const auto parent = open_folder(folder, above, false))
      ::unlinkat(parent->descriptor(), leaf.c_str(), AT_REMOVEDIR);
  }
  ::rmdir(folder.c_str());
}

IoResult<> finish_files(const fs::path& folder, const DownloadInformation& information,
                        const std::unordered_map<std::string, mode_t>& made) {
  // Sorted, so that the files of a folder come one after another and the folder is opened once for them.
  std::map<std::string, Shape> shapes;
  for (const auto& [key, manifest] : information.manifests) {
    for (const auto& [id, chunk] : manifest.chunks) {
      for (const FileEntry& piece : chunk.files) {
        if (!is_current(information.fileList, piece, key)) continue;
        TRY(std::string name, confine(piece));
        Shape& shape = shapes[std::move(name)];
        // Pieces come in no particular order, so the size is the furthest end seen: [100,250) and
        // [0,100) give 250. The permissions are those of the piece visited last.
        shape = {std::max(shape.size, piece.start + piece.length), mode_of(piece)};
      }
    }
  }
  std::optional<std::pair<std::string, common::File>> parent;
  // A recorded file is skipped only if its permissions match too; pieces of one file may differ in
  // them, and then finish_file sets the mode chosen above.
  for (const auto& [name, shape] : shapes) {
    // What this download made holds nothing beyond its pieces.
    if (const auto found = made.find(name); found != made.end() && found->second == shape.mode) continue;
    const auto [above, leaf] = split_parent(name);
    if (!parent || parent->first != above) {
      // Nothing is made here: a folder missing at this point means that its files are gone, and
      // the call fails.
      TRY(common::File opened, open_folder(folder, above, false));
      parent.emplace(above, std::move(opened));
    }
    TRY_VOID(finish_file(parent->second, leaf, shape));
  }
  return {};
}

}  // namespace games::downloads::install_folder
