/*
 * Answers questions about the machine from libc, the environment and /proc. For free space, the
 * path is resolved, the mount table is parsed, and the most specific mount that holds the path
 * must count as a disk before the file system is asked. Folder lookups try an environment variable
 * first and give nothing when no absolute path turns up.
 */
#include "platform/host.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "common/text.h"
#include "common/try.h"

namespace platform {
namespace {

constexpr std::string_view kNotDisks[] = {"nfs", "nfs4",       "cifs",    "smb3", "ceph",
                                          "afs", "fuse.sshfs", "iso9660", "udf"};

// A relative value is invalid by the XDG rules.
std::optional<fs::path> absolute_path_from(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || *value != '/') return std::nullopt;
  return value;
}

// The kernel writes white space and backslashes in a mount point as three octal digits.
std::string unescape_mount_point(std::string_view text) {
  std::string point;
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char byte = text[at];
    // For `\040` the three digits are read as octal 40, which is 32, a space, and the index moves
    // past them. A backslash with fewer than three characters after it is kept as it stands.
    if (byte == '\\' && at + 3 < text.size()) {
      std::from_chars(text.data() + at + 1, text.data() + at + 4, byte, 8);
      at += 3;
    }
    point += static_cast<char>(byte);
  }
  return point;
}

}  // namespace

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  ::gethostname(name.data(), name.size() - 1);
  return common::to_utf8_lossy(name.data());
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_path_from("HOME")) return home;
  std::array<char, 16384> buffer;
  passwd entry{};
  passwd* found = nullptr;
  ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (!found || *found->pw_dir != '/') return std::nullopt;
  return found->pw_dir;
}

std::optional<fs::path> user_data_dir() {
  if (auto folder = absolute_path_from("XDG_DATA_HOME")) return folder;
  if (const auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::vector<Mount> parse_mounts(std::string_view table) {
  std::vector<Mount> mounts;
  std::istringstream lines{std::string(table)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, point, type;
    // Four fields come before the mount point. The loop then passes the mount options and however
    // many optional fields there are, up to the lone "-", after which the type stands. A line
    // without it gives no type and is dropped.
    words >> word >> word >> word >> word >> point;
    while (words >> word && word != "-") continue;
    if (words >> type)
      mounts.push_back({unescape_mount_point(point), std::ranges::count(kNotDisks, type) == 0});
  }
  return mounts;
}

std::optional<fs::path> find_disk(const std::vector<Mount>& mounts, const fs::path& path) {
  const Mount* best = nullptr;
  // A mount replaces the best one only if it lies at or below it. With /mnt/data listed before /,
  // both hold /mnt/data/x, but / is not inside /mnt/data, so /mnt/data stays.
  for (const Mount& mount : mounts) {
    // Of two mounts on one point, the later hides the earlier.
    if (common::path_contains(mount.point, path) &&
        (!best || common::path_contains(best->point, mount.point))) {
      best = &mount;
    }
  }
  if (!best || !best->is_disk) return std::nullopt;
  return best->point;
}

common::IoResult<std::uint64_t> free_disk_space(const fs::path& path) {
  std::error_code error;
  // Mounts are matched by path, so symbolic links are resolved first; a link to another disk would
  // otherwise count for the disk it lies on.
  const fs::path resolved = fs::canonical(path, error);
  if (error) return std::unexpected(common::IoError::from(error));
  TRY(const std::string table, common::read_file("/proc/self/mountinfo"));
  if (!find_disk(parse_mounts(table), resolved)) {
    return std::unexpected(common::IoError::other("could not find disk of path"));
  }
  struct statvfs status {};
  if (::statvfs(resolved.c_str(), &status) != 0) return 0;
  return std::uint64_t{status.f_bavail} * status.f_frsize;
}

common::IoResult<bool> is_program(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(common::IoError::from_errno());
  // Directories carry execute bits to allow entry, so they are left out. One bit for owner, group
  // or others is enough, even if this user does not hold it.
  const bool runnable = !S_ISDIR(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
  return runnable || common::to_ascii_lower(path.extension().native()) == ".desktop";
}

std::expected<void, std::string> refuse_programs(const fs::path& path) {
  const auto program = is_program(path);
  // A path that cannot be examined is refused too, with the system's message.
  if (!program) return std::unexpected(program.error().message);
  if (*program) return std::unexpected("Programs cannot be opened from here");
  return {};
}

}  // namespace platform
