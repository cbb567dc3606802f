#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

// What the client asks of the operating system about the machine and its user.
namespace platform {

namespace fs = std::filesystem;

// The host's platform as the server names it.
inline constexpr std::string_view kHostPlatformName = "linux";

std::string host_name();
std::optional<fs::path> home_dir();
// The folder under which programs keep the user's data: $XDG_DATA_HOME, by default ~/.local/share.
std::optional<fs::path> user_data_dir();

struct Mount {
  fs::path point;
  bool is_disk;  // False for network shares and optical media.
};

// In the order in which they were mounted. `table` has the form of /proc/self/mountinfo.
std::vector<Mount> parse_mounts(std::string_view table);
// The most specific mount that holds the absolute `path`, if that is a disk.
std::optional<fs::path> find_disk(const std::vector<Mount>& mounts, const fs::path& path);
// The free bytes of the disk that holds the existing `path`.
common::IoResult<std::uint64_t> free_disk_space(const fs::path& path);

// Whether the system's default handler would run it rather than show it: an executable file, or a desktop
// entry (which names a program to start).
common::IoResult<bool> is_program(const fs::path& path);
// Refuses a program with the text the user sees, so that every place that opens paths says the same.
std::expected<void, std::string> refuse_programs(const fs::path& path);

}  // namespace platform
