#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The web UI's files, built into the program by tools/embed_assets.
namespace framework::assets {

struct AssetEntry {
  const char* key;  // The request path, "/main/..." for the UI.
  std::size_t offset;
  std::size_t size;  // Stored bytes.
  std::size_t unpacked_size;
  bool compressed;  // One Brotli stream; otherwise stored as it is.
  const char* content_type;
  std::size_t first_inline_hash;
  std::size_t inline_hash_count;
};

struct AssetTable {
  const AssetEntry* (*find)(std::string_view key);
  std::span<const AssetEntry> entries;
  const unsigned char* blob;
  std::span<const char* const> script_hashes;  // One per script file, as "'sha256-<base64>'".
  std::span<const char* const> inline_hashes;
};

// The table linked into this program (a library made by embed_assets).
const AssetTable& embedded();

// Files at least this large are unpacked off the main thread.
inline constexpr std::size_t kLargeAsset = 256 * 1024;

// The entry that answers a request path of the app scheme, after the fallbacks for routes: the path with
// one trailing "/" removed and percent-decoded, then as it is, with ".html" and with "/index.html"; a path
// that none of these answers and that names no file (no type but ".html", nothing of "/main/_nuxt/") gets the
// UI's shell, "/main/200.html" or else "/main/index.html". Nothing for an undecodable path or a missing file.
const AssetEntry* resolve(const AssetTable& table, std::string_view request_path);

// The file's bytes; nothing when the stored stream is damaged.
std::optional<std::string> unpack(const AssetTable& table, const AssetEntry& entry);

// Every script file's hash followed by the inline scripts' hashes of the page `html_key`.
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view html_key);

}  // namespace framework::assets
