#include "games/downloads/install_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "common/log.h"
#include "common/text.h"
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

IoResult<std::vector<fs::directory_entry>> list_files_recursive(const fs::path& folder) {
  std::vector<fs::directory_entry> files;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code unknown;
    if (entry->is_symlink(unknown) || !entry->is_directory(unknown)) files.push_back(*entry);
  }
  if (error) return std::unexpected(IoError::from(error));
  return files;
}

struct Shape {
  std::uint64_t size = 0;
  mode_t mode = 0;
};

IoResult<> finish_file(const fs::path& path, Shape wanted) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(IoError::from_errno());
  const bool too_long = static_cast<std::uint64_t>(status.st_size) > wanted.size;
  if (!too_long && (status.st_mode & 07777) == wanted.mode) return {};

  TRY(const common::File file, common::File::open(path, (too_long ? O_WRONLY : O_RDONLY) | O_NOFOLLOW));
  if (too_long && ::ftruncate(file.descriptor(), wanted.size) != 0)
    return std::unexpected(IoError::from_errno());
  // FAT and its kin have no permissions to set, and games run from them all the same.
  ::fchmod(file.descriptor(), wanted.mode);
  return {};
}

}  // namespace

IoResult<std::string> confine(std::string_view name) {
  constexpr std::string_view kSeparators = "/\\";
  if (name.contains('\0')) return refused(name, "it contains a NUL");
  const bool names_a_drive = name.size() >= 2 && common::is_ascii_letter(name[0]) && name[1] == ':';
  if (names_a_drive || name.find_first_of(kSeparators) == 0) return refused(name, "it is absolute");

  std::string path;
  for (std::size_t at = 0, end = 0; at < name.size(); at = end + 1) {
    end = std::min(name.find_first_of(kSeparators, at), name.size());
    const std::string_view component = name.substr(at, end - at);
    if (component.empty() || component == ".") continue;
    if (component == "..") return refused(name, "it leads out of its folder");
    // In any case of letters, since the folder may be on a file system that ignores it.
    if (path.empty() && common::to_ascii_lower(component) == kStateFileName)
      return refused(name, "it is the state file");
    if (!path.empty()) path += '/';
    path += component;
  }
  if (path.empty()) return refused(name, "it is empty");
  return path;
}

IoResult<std::string> confine(const FileEntry& piece) {
  if (piece.length > kMaxFileSize || piece.start > kMaxFileSize - piece.length) {
    return refused(piece.filename, "its piece ends beyond the largest file offset");
  }
  return confine(piece.filename);
}

IoResult<> check_names(const DownloadInformation& information) {
  for (const auto& [name, manifest_key] : information.fileList) TRY_VOID(confine(name));
  for (const auto& [key, manifest] : information.manifests) {
    for (const auto& [id, chunk] : manifest.chunks) {
      for (const FileEntry& piece : chunk.files) TRY_VOID(confine(piece));
    }
  }
  return {};
}

IoResult<common::File> open_piece(const fs::path& path, const FileEntry& piece) {
  const auto open = [&] { return common::File::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW, mode_of(piece)); };
  // The folder is nearly always there already.
  if (auto file = open(); file || !file.error().is_not_found()) return file;
  TRY_VOID(common::create_directories(path.parent_path()));
  return open();
}

IoResult<std::unordered_set<std::string>> remove_unlisted_files(const fs::path& folder,
                                                                const FileList& files) {
  std::unordered_set<std::string> expected, present;
  for (const auto& [name, manifest_key] : files) {
    TRY(std::string path, confine(name));
    expected.insert(std::move(path));
  }
  TRY(const auto entries, list_files_recursive(folder));
  for (const fs::directory_entry& entry : entries) {
    std::string name = entry.path().lexically_relative(folder);
    std::error_code error;
    if (!entry.is_symlink(error) && entry.is_regular_file(error) &&
        (name == kStateFileName || expected.contains(name))) {
      present.insert(std::move(name));
      continue;
    }
    logger.debug("deleted {}", common::path_text(entry.path()));
    fs::remove(entry.path(), error);
    if (error) return std::unexpected(IoError::from(error));
  }
  return present;
}

IoResult<> finish_files(const fs::path& folder, const DownloadInformation& information) {
  std::unordered_map<std::string, Shape> shapes;
  for (const auto& [key, manifest] : information.manifests) {
    for (const auto& [id, chunk] : manifest.chunks) {
      for (const FileEntry& piece : chunk.files) {
        if (!is_current(information.fileList, piece, key)) continue;
        TRY(std::string name, confine(piece));
        Shape& shape = shapes[std::move(name)];
        shape = {std::max(shape.size, piece.start + piece.length), mode_of(piece)};
      }
    }
  }
  for (const auto& [name, shape] : shapes) TRY_VOID(finish_file(folder / name, shape));
  return {};
}

}  // namespace games::downloads::install_folder
