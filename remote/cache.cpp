/*
 * Keeps server answers on disk, one file per key, and turns answers of the object scheme into
 * storable entries and back. A key is hashed into a file name, and writes replace the whole file
 * in one step. Refreshing compares the stored bytes first and skips the write when they are equal;
 * a folder listing made beforehand saves even that read for files that were not there. Functions
 * that take only a key borrow the database briefly for the folder's name, while the others are
 * handed the folder.
 */
#include "remote/cache.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>

#include "common/clock.h"
#include "common/digest.h"
#include "common/overloaded.h"
#include "common/thread_rules.h"
#include "database/interface.h"

namespace remote::cache {

using auth::User;
using database::interface::borrow_data;

constexpr std::uint64_t kObjectLifetimeSeconds = 86400;

// There must be a branch for each alternative of the variant: one without a branch does not
// compile.
std::string CacheError::to_string() const {
  const common::Overloaded text{
      [](const HeaderNotFound& e) { return fmt::format("Could not find header {} in cache", e.name); },
      [](const HeaderParse& e) { return "Could not parse cache with error " + e.message; },
      [](const Remote& e) { return "Cache got remote access error: " + e.error.to_string(); },
      [](const Construction& e) { return "Could not construct cache body with error " + e.message; },
  };
  return std::visit(text, variant_);
}

std::expected<ObjectCache, CacheError> ObjectCache::from_response(
    const framework::UriSchemeResponse& response) {
  auto type = common::find_header(response.headers, "Content-Type");
  if (!type) return std::unexpected(CacheError::HeaderNotFound{"content-type"});
  // Tab and the characters from space to "~" pass; a letter such as "é" is refused here, before it
  // can reach the disk.
  if (!std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); })) {
    return std::unexpected(CacheError::HeaderParse{"the header is not visible ASCII"});
  }
  return ObjectCache{std::move(*type), Bytes(response.body.begin(), response.body.end()),
                     common::clock().unix_seconds() + kObjectLifetimeSeconds};
}

std::expected<framework::UriSchemeResponse, CacheError> ObjectCache::to_response() const {
  // Checked again because an entry decoded from disk did not have to pass through from_response.
  if (!common::is_header_value(content_type))
    return std::unexpected(CacheError::Construction{"invalid header value"});
  // The entry keeps no status and no other headers, so the answer is rebuilt as a 200 with its
  // content type alone.
  return framework::UriSchemeResponse{
      200, {{"Content-Type", content_type}}, std::string(body.begin(), body.end())};
}

// The last second counts as fresh: an entry made at 1000 expires at 87400 and is still fresh then.
bool ObjectCache::is_fresh() const { return expiry >= common::clock().unix_seconds(); }

std::string encode_user(const User& user) { return encoding::encode(user); }
std::optional<User> decode_user(std::string_view bytes) { return encoding::decode<User>(bytes); }

std::string encode_object_cache(const ObjectCache& entry) { return encoding::encode(entry); }
std::optional<ObjectCache> decode_object_cache(std::string_view bytes) {
  return encoding::decode<ObjectCache>(bytes);
}

std::string encode_object_bytes(const Bytes& body) { return encoding::encode(body); }
std::optional<Bytes> decode_object_bytes(std::string_view bytes) { return encoding::decode<Bytes>(bytes); }

// Hashing gives every key a name of 32 hex digits, so slashes or great length in a key do no harm.
// The key cannot be read back from the name.
fs::path cache_file_path(const fs::path& cache_dir, std::string_view key) {
  return cache_dir / common::Digest::md5().update(key).finish_hex();
}

namespace {

// In one step, so that a kill or a full disk leaves the previous copy whole.
Result<> replace_cache_file(const fs::path& path, std::string_view bytes) {
  return wrap<RemoteAccessError::Cache>(common::replace_file(path, bytes));
}

Result<> refresh_file(const fs::path& path, std::string_view bytes, bool may_exist) {
  if (may_exist) {
    // A file that cannot be read counts as different and is written anew.
    if (const auto stored = common::read_file(path); stored && *stored == bytes) return {};
  }
  return replace_cache_file(path, bytes);
}

}  // namespace

Result<> write_cache_file(const fs::path& cache_dir, std::string_view key, std::string_view bytes) {
  return replace_cache_file(cache_file_path(cache_dir, key), bytes);
}

Result<> refresh_cache_file(const fs::path& cache_dir, std::string_view key, std::string_view bytes) {
  return refresh_file(cache_file_path(cache_dir, key), bytes, true);
}

CacheFolderListing::CacheFolderListing(const fs::path& cache_dir) : cache_dir_(cache_dir) {
  common::expect_may_block_long("walking a folder");
  // With an error code the walk does not throw when the folder is missing or unreadable. It stops,
  // and the names found so far are kept.
  std::error_code failure;
  for (fs::directory_iterator entry(cache_dir, failure), end; !failure && entry != end;
       entry.increment(failure))
    names_.insert(entry->path().filename());
}

Result<> CacheFolderListing::refresh(std::string_view key, std::string_view bytes) const {
  const fs::path path = cache_file_path(cache_dir_, key);
  // A listed file may have been removed since. The read then fails and the file is written, so an
  // old listing costs time but not correctness.
  return refresh_file(path, bytes, names_.contains(path.filename().native()));
}

// The borrow ends before the disk is touched: with the writer-preferring lock, a writer waiting behind a
// reader that waits for the disk would make every other reader wait for it too.
fs::path cache_dir() { return borrow_data()->cache_dir; }

Result<> store_bytes(std::string_view key, std::string_view bytes) {
  return write_cache_file(cache_dir(), key, bytes);
}

// Returns the bytes undecoded; a key that was never stored is a failure like any other read error.
Result<std::string> load_bytes(std::string_view key) {
  return wrap<RemoteAccessError::Cache>(common::read_file(cache_file_path(cache_dir(), key)));
}

Result<> remove_cache_file(std::string_view key) {
  const fs::path path = cache_file_path(cache_dir(), key);
  // A file that is already gone is reported as a failure too. The error number is read straight
  // away, before another call can change it.
  if (::unlink(path.c_str()) != 0)
    return std::unexpected(RemoteAccessError::Cache{common::IoError::from_errno()});
  return {};
}

}  // namespace remote::cache
