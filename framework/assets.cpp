#include "framework/assets.h"

#include <brotli/decode.h>

#include "common/text.h"

namespace framework::assets {

namespace {

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out += text[at];
      continue;
    }
    const auto byte = at + 2 < text.size() ? common::hex_byte_value(text.substr(at + 1, 2)) : std::nullopt;
    if (!byte) return std::nullopt;
    out += static_cast<char>(*byte);
    at += 2;
  }
  return out;
}

// The UI's shell for an address that no file answers, whose router shows the route or the UI's own not-found
// page: the single-page fallback where the build made one, else the start page.
constexpr const char* kShells[] = {"/main/200.html", "/main/index.html"};

// Whether the path names a file rather than a page: one of the build's own files, or a name with a type other
// than a page's. A missing file is not found; it never gets a page in its place.
bool names_a_file(std::string_view path) {
  if (path.starts_with("main/_nuxt/")) return true;
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot != name.npos && dot > 0 && name.substr(dot) != ".html";
}

}  // namespace

const AssetEntry* resolve(const AssetTable& table, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  auto decoded = percent_decoded(request_path);
  if (!decoded) return nullptr;
  std::string_view path = *decoded;
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string key = path.empty() ? "/index.html" : "/" + std::string(path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const AssetEntry* entry = table.find(candidate)) return entry;
  }
  if (names_a_file(path)) return nullptr;
  for (const char* shell : kShells) {
    if (const AssetEntry* entry = table.find(shell)) return entry;
  }
  return nullptr;
}

std::optional<std::string> unpack(const AssetTable& table, const AssetEntry& entry) {
  const auto* stored = table.blob + entry.offset;
  if (!entry.compressed) return std::string(reinterpret_cast<const char*>(stored), entry.size);
  std::string bytes(entry.unpacked_size, '\0');
  std::size_t size = bytes.size();
  if (BrotliDecoderDecompress(entry.size, stored, &size, reinterpret_cast<std::uint8_t*>(bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.unpacked_size) {
    return std::nullopt;
  }
  return bytes;
}

std::vector<std::string> script_hashes(const AssetTable& table, std::string_view html_key) {
  std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  if (const AssetEntry* page = table.find(html_key)) {
    const auto inline_hashes = table.inline_hashes.subspan(page->first_inline_hash, page->inline_hash_count);
    hashes.insert(hashes.end(), inline_hashes.begin(), inline_hashes.end());
  }
  return hashes;
}

}  // namespace framework::assets
