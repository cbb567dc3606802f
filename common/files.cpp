/*
 * Turns system calls on files and folders into calls that return an IoError instead of setting
 * errno. A File owns its descriptor: the free functions open one, work through it and let its
 * destructor close it on each way out. Reading moves the descriptor's own position, while write_at
 * takes an offset and leaves that position alone. replace_file joins the pieces in a fixed order:
 * temporary file, write, sync, rename, sync of the folder.
 */
#include "common/files.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "common/thread_rules.h"
#include "common/try.h"

namespace common {
namespace {

// Must wrap the system call directly, since another call in between could overwrite errno.
IoResult<> check(int status) {
  if (status < 0) return std::unexpected(IoError::from_errno());
  return {};
}

// The sync has to come before the rename. Otherwise a crash could leave the final name on a file
// whose bytes never reached the disk.
IoResult<> write_and_rename(const File& file, const fs::path& from, const fs::path& to,
                            std::string_view bytes) {
  TRY_VOID(file.write_at(0, bytes));
  TRY_VOID(check(::fsync(file.descriptor())));
  return check(::rename(from.c_str(), to.c_str()));
}

}  // namespace

IoError IoError::from(std::error_code code) {
  return {code, fmt::format("{} (os error {})", code.message(), code.value())};
}

IoError IoError::from_errno() { return from({errno, std::generic_category()}); }

std::string IoError::debug() const { return debug_quoted(message); }

IoResult<File> File::open(const fs::path& path, int flags, unsigned mode) {
  // Repeats the call when a signal interrupts it. O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  const int descriptor = TEMP_FAILURE_RETRY(::open(path.c_str(), flags | O_CLOEXEC, mode));
  TRY_VOID(check(descriptor));
  return File(descriptor);
}

// The descriptor held so far moves into `other` and is closed when that object is destroyed, not
// here.
File& File::operator=(File&& other) noexcept {
  std::swap(descriptor_, other.descriptor_);
  return *this;
}

File::~File() {
  // Negative after a move, or when the descriptor came from a failed call.
  if (descriptor_ >= 0) ::close(descriptor_);
}

IoResult<std::string> File::read_to_end() const {
  expect_may_block("reading a file");
  struct stat status {};
  TRY_VOID(check(::fstat(descriptor_, &status)));
  // A pipe or a device in the file's place might never end.
  if (!S_ISREG(status.st_mode)) return std::unexpected(IoError::other("not a regular file"));
  // One byte more than the size, so that the read which finds the end needs no larger buffer.
  std::string bytes(status.st_size + 1, '\0');
  for (std::size_t size = 0;;) {
    // A full buffer must grow first, because a read of zero bytes returns 0 and would pass for the
    // end. A 10-byte file gets 11 bytes: one read fills 10, the next finds the end. If the file
    // has grown meanwhile, 11 becomes 4118.
    if (size == bytes.size()) bytes.resize(2 * size + 4096);
    const ssize_t count = TEMP_FAILURE_RETRY(::read(descriptor_, bytes.data() + size, bytes.size() - size));
    if (count < 0) return std::unexpected(IoError::from_errno());
    if (count == 0) {
      bytes.resize(size);
      return bytes;
    }
    size += count;
  }
}

IoResult<> File::write_at(std::uint64_t offset, std::string_view bytes) const {
  expect_may_block("a file write");
  // pwrite may take only part of the bytes, so the rest is written from where it stopped.
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::pwrite(descriptor_, bytes.data(), bytes.size(), offset));
    if (count < 0) return std::unexpected(IoError::from_errno());
    if (count == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    bytes.remove_prefix(count);
    offset += count;
  }
  return {};
}

IoResult<std::string> read_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait; this way read_to_end gets to
  // refuse it.
  TRY(const File file, File::open(path, O_RDONLY | O_NONBLOCK));
  return file.read_to_end();
}

IoResult<> write_file(const fs::path& path, std::string_view bytes) {
  // The old content is gone once this succeeds, so a failed write leaves the file empty or cut
  // short.
  TRY(const File file, File::open(path, O_WRONLY | O_CREAT | O_TRUNC));
  return file.write_at(0, bytes);
}

IoResult<> replace_file(const fs::path& path, std::string_view bytes) {
  expect_may_block("a file replaced");
  // Stands in the same folder because rename cannot cross file systems. mkostemp overwrites the
  // six X in this string, which then holds the real name.
  std::string temporary = path.native() + std::string(kTemporaryMark) + "XXXXXX";
  const File file(::mkostemp(temporary.data(), O_CLOEXEC));
  TRY_VOID(check(file.descriptor()));
  // The error is already stored in `replaced`, so the unlink cannot disturb it through errno.
  if (auto replaced = write_and_rename(file, temporary, path, bytes); !replaced) {
    ::unlink(temporary.c_str());
    return replaced;
  }
  // Makes the rename itself durable. Some file systems cannot sync a folder, which is no reason to fail.
  if (const auto folder = File::open(path.parent_path(), O_RDONLY | O_DIRECTORY))
    ::fsync(folder->descriptor());
  return {};
}

IoResult<> create_directories(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return std::unexpected(IoError::from(error));
  return {};
}

IoResult<> make_private_folder(const fs::path& path) {
  // An existing entry is not yet a failure; the checks below decide whether it is acceptable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(IoError::from_errno());
  struct stat info {};
  TRY_VOID(check(::lstat(path.c_str(), &info)));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(IoError::other(path_text(path) + " is not a folder of this user"));
  }
  // Also covers a folder just made, whose mode the umask may have reduced.
  if ((info.st_mode & 0777) != 0700) return check(::chmod(path.c_str(), 0700));
  return {};
}

IoResult<> sync_file_system(const fs::path& path) {
  TRY(const File file, File::open(path, O_RDONLY));
  return check(::syncfs(file.descriptor()));
}

bool is_safe_path_component(std::string_view text) {
  // Bytes on Linux; Windows counts UTF-16 units, of which a byte of UTF-8 makes at most one.
  constexpr std::size_t kMaxNameSize = 255;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
  return !text.empty() && text.size() <= kMaxNameSize && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\\\0", 3)) == text.npos;
}

bool path_contains(const fs::path& folder, const fs::path& path) {
  // True when the folder's components run out before any difference: /a/b contains /a/b/c but not
  // /a/bc. A trailing separator on the folder counts as an empty component and spoils the match;
  // resolved_path removes it.
  return std::ranges::mismatch(folder, path).in1 == folder.end();
}

std::optional<fs::path> resolved_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  // /a/b/ has no file name, so its parent /a/b is taken; the root is its own parent and stays.
  return real.has_filename() ? real : real.parent_path();
}

std::string path_text(const fs::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace common
