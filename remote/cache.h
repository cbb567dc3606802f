#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "common/files.h"
#include "common/on_blocking_pool.h"
#include "common/try.h"
#include "framework/uri_scheme.h"
#include "remote/cache_encoding.h"
#include "remote/error.h"
#include "remote/user.h"

// Copies of server answers on disk, one file per key. It is disposable: to every reader a failure is a miss.
namespace remote::cache {

namespace fs = std::filesystem;
using encoding::Bytes;

class CacheError {
 public:
  // clang-format off
  struct HeaderNotFound { std::string name; };
  struct HeaderParse { std::string message; };
  struct Remote { RemoteAccessError error; };
  struct Construction { std::string message; };
  // clang-format on
  using Variant = std::variant<HeaderNotFound, HeaderParse, Remote, Construction>;

  template <std::convertible_to<Variant> V>
  CacheError(V variant) : variant_(std::move(variant)) {}

  std::string to_string() const;

 private:
  Variant variant_;
};

// One cached answer of the object scheme.
struct ObjectCache {
  std::string content_type;
  Bytes body;
  std::uint64_t expiry = 0;  // Unix seconds.

  static std::expected<ObjectCache, CacheError> from_response(const framework::UriSchemeResponse& response);
  std::expected<framework::UriSchemeResponse, CacheError> to_response() const;
  bool is_fresh() const;

  bool operator==(const ObjectCache&) const = default;
  static constexpr auto describe() {
    using common::schema::field;
    return common::schema::record("ObjectCache", field("content_type", &ObjectCache::content_type),
                                  field("body", &ObjectCache::body), field("expiry", &ObjectCache::expiry));
  }
};

std::string encode_user(const auth::User& user);
std::optional<auth::User> decode_user(std::string_view bytes);
std::string encode_object_cache(const ObjectCache& entry);
std::optional<ObjectCache> decode_object_cache(std::string_view bytes);
std::string encode_object_bytes(const Bytes& body);
std::optional<Bytes> decode_object_bytes(std::string_view bytes);

// Names the encoder and the decoder of a type that may be cached.
template <class T>
struct Codec;

template <auto Encode, auto Decode>
struct CodecOf {
  static constexpr auto encode = Encode;
  static constexpr auto decode = Decode;
};

template <>
struct Codec<auth::User> : CodecOf<encode_user, decode_user> {};
template <>
struct Codec<ObjectCache> : CodecOf<encode_object_cache, decode_object_cache> {};
template <>
struct Codec<Bytes> : CodecOf<encode_object_bytes, decode_object_bytes> {};

// These two take no borrow, for callers that hold one.
fs::path cache_file_path(const fs::path& cache_dir, std::string_view key);
Result<> write_cache_file(const fs::path& cache_dir, std::string_view key, std::string_view bytes);
// The same, except that a file which already holds these bytes is left as it is: rewriting it would change
// only its times, which nothing reads, at the cost of a second file and its flush to disk.
Result<> refresh_cache_file(const fs::path& cache_dir, std::string_view key, std::string_view bytes);

// The files that a cache folder held when this was made, for refreshing many: only those are read first, and
// the others are written straight away. A name that the listing missed, through a failure or because the
// file came later, is only written without a look first.
class CacheFolderListing {
 public:
  explicit CacheFolderListing(const fs::path& cache_dir);

  // As refresh_cache_file.
  Result<> refresh(std::string_view key, std::string_view bytes) const;

 private:
  fs::path cache_dir_;
  std::unordered_set<std::string> names_;
};

// These take a database read borrow of their own, for the folder's name only.
fs::path cache_dir();
Result<> store_bytes(std::string_view key, std::string_view bytes);
Result<std::string> load_bytes(std::string_view key);
Result<> remove_cache_file(std::string_view key);

template <class T>
Result<> cache_object(std::string_view key, const T& value) {
  return store_bytes(key, Codec<T>::encode(value));
}

// For a task: the same, written on the blocking pool while the task waits.
template <class T>
common::Async<Result<>> cache_object_async(std::string_view key, const T& value) {
  return common::on_blocking_pool(
      [key = std::string(key), bytes = Codec<T>::encode(value)] { return store_bytes(key, bytes); });
}

template <class T>
Result<T> get_cached_object(std::string_view key) {
  TRY(const std::string bytes, load_bytes(key));
  auto value = Codec<T>::decode(bytes);
  if (!value) return std::unexpected(RemoteAccessError::Cache{common::IoError::other("invalid cache entry")});
  return std::move(*value);
}

// For a task: the same, read on the blocking pool while the task waits.
template <class T>
common::Async<Result<T>> get_cached_object_async(std::string_view key) {
  return common::on_blocking_pool([key = std::string(key)] { return get_cached_object<T>(key); });
}

}  // namespace remote::cache
