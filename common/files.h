#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace common {

namespace fs = std::filesystem;

struct IoError {
  std::error_code code;  // Empty for an error that is not the system's.
  std::string message;

  static IoError from(std::error_code code);
  static IoError from_errno();
  static IoError other(std::string message) { return {{}, std::move(message)}; }

  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }
  std::string debug() const;
};

template <class T = void>
using IoResult = std::expected<T, IoError>;

// An open file descriptor.
class File {
 public:
  // `flags` and `mode` as for open(2).
  static IoResult<File> open(const fs::path& path, int flags, unsigned mode = 0600);

  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File();

  int descriptor() const { return descriptor_; }
  IoResult<std::string> read_to_end() const;
  IoResult<> write_at(std::uint64_t offset, std::string_view bytes) const;

 private:
  int descriptor_;
};

IoResult<std::string> read_file(const fs::path& path);

// Writes in place; a new file is readable by its owner only.
IoResult<> write_file(const fs::path& path, std::string_view bytes);

// Like write_file, but a crash leaves either the old content or the new, and possibly a file named like the
// path followed by this mark and six characters.
inline constexpr std::string_view kTemporaryMark = ".tmp-";
IoResult<> replace_file(const fs::path& path, std::string_view bytes);

IoResult<> create_directories(const fs::path& path);

// A folder that only this user can enter: made with mode 0700 where it is missing; one that is there is taken
// only when it is a folder of this user's own (a link is not followed), and its mode becomes 0700.
IoResult<> make_private_folder(const fs::path& path);

// Waits until everything written to the file system that holds `path` is on the disk.
IoResult<> sync_file_system(const fs::path& path);

// Whether a name that comes from outside, such as a game id, can be one component of a path wherever the
// client puts it: not empty, not "." or "..", without a separator or NUL, and no longer than a file name may
// be.
bool is_safe_path_component(std::string_view text);

// Compares whole components, without resolving anything; a folder contains itself.
bool path_contains(const fs::path& folder, const fs::path& path);

// The absolute path with every link followed, what does not exist taken as written, and without a trailing
// separator; nothing for a relative path or one that cannot be resolved.
std::optional<fs::path> resolved_path(const fs::path& path);

// A path for messages: what is not UTF-8 becomes U+FFFD.
std::string path_text(const fs::path& path);

}  // namespace common
