// Build-time tool: packs a folder of web files into the executable's asset table.
//
//   embed_assets <folder> <key prefix> <output folder> <name>
//
// writes <name>.bin (every distinct file once, Brotli-compressed unless its format is compressed already),
// <name>.gperf (the keys, for gperf's perfect hash) and <name>.cpp (the entries, the script hashes and the
// blob, which the assembler includes).

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Kind {
  std::string_view extension;
  std::string_view content_type;
  bool compress;
};

// Text types carry their charset: without one the webview reads a page as Latin-1.
constexpr Kind kKinds[] = {
    {".html", "text/html; charset=utf-8", true},
    {".htm", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".mjs", "text/javascript; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".json", "application/json; charset=utf-8", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".svg", "image/svg+xml; charset=utf-8", true},
    {".xml", "application/xml; charset=utf-8", true},
    {".wasm", "application/wasm", true},
    {".ico", "image/x-icon", true},
    {".ttf", "font/ttf", true},
    {".otf", "font/otf", true},
    {".woff", "font/woff", true},
    {".woff2", "font/woff2", false},
    {".png", "image/png", false},
    {".jpg", "image/jpeg", false},
    {".jpeg", "image/jpeg", false},
    {".webp", "image/webp", false},
    {".gif", "image/gif", false},
    {".avif", "image/avif", false},
};
constexpr Kind kUnknown{"", "application/octet-stream", true};

const Kind& kind_of(const fs::path& path) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Kind& kind : kKinds) {
    if (kind.extension == extension) return kind;
  }
  return kUnknown;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::move(bytes).str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string compress(const std::string& bytes) {
  // The best setting costs seconds a megabyte; the few large files get a quicker one.
  const int quality = bytes.size() > (1 << 20) ? 9 : BROTLI_MAX_QUALITY;
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  text.resize(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(length)));
  return "'sha256-" + text + "'";
}

// The contents of the page's non-empty inline scripts, in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  std::string lower = html;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::size_t at = 0; (at = lower.find("<script", at)) != std::string::npos;) {
    const std::size_t open_end = lower.find('>', at);
    if (open_end == std::string::npos) break;
    const std::size_t close = lower.find("</script", open_end);
    if (close == std::string::npos) break;
    const std::string_view tag(lower.data() + at, open_end - at);
    if (!tag.contains(" src=") && close > open_end + 1)
      scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return scripts;
}

// A C string literal of any bytes, for both gperf and C++.
std::string c_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

struct File {
  std::string key;
  fs::path path;
  const Kind* kind;
  std::string bytes;
};

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::cerr << "usage: embed_assets <folder> <key prefix> <output folder> <name>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const std::string prefix = argv[2];
  const fs::path output = argv[3];
  const std::string name = argv[4];

  std::vector<File> files;
  for (const auto& entry :
       fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(folder).generic_string();
    files.push_back({prefix + relative, entry.path(), &kind_of(entry.path()), read_file(entry.path())});
  }
  std::ranges::sort(files, {}, &File::key);
  if (files.empty()) throw std::runtime_error("no files in " + folder.string());

  // Identical files share one stream.
  std::map<std::string, std::size_t> stream_of;
  std::vector<const File*> streams;
  std::vector<std::size_t> file_stream;
  for (const File& file : files) {
    const auto [found, added] = stream_of.try_emplace(file.bytes, streams.size());
    if (added) streams.push_back(&file);
    file_stream.push_back(found->second);
  }
  std::vector<std::future<std::string>> packing;
  for (const File* file : streams) {
    packing.push_back(std::async(
        std::launch::async, [file] { return file->kind->compress ? compress(file->bytes) : file->bytes; }));
  }
  std::string blob;
  std::vector<std::pair<std::size_t, std::size_t>> placed;
  for (auto& packed : packing) {
    const std::string bytes = packed.get();
    placed.emplace_back(blob.size(), bytes.size());
    blob += bytes;
  }
  write_file(output / (name + ".bin"), blob);

  std::ostringstream gperf;
  gperf << "%language=C++\n%readonly-tables\n%compare-lengths\n%struct-type\n%define class-name AssetKeys\n"
           "%define lookup-function-name find\n%define initializer-suffix ,-1\n"
           "struct AssetSlot { const char* name; int index; };\n%%\n";
  std::ostringstream cpp;
  std::vector<std::string> script_hashes;
  std::vector<std::string> inline_hashes;
  std::ostringstream entries;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const File& file = files[index];
    gperf << c_literal(file.key) << ", " << index << '\n';
    if (file.kind->extension == ".js" || file.kind->extension == ".mjs")
      script_hashes.push_back(sha256_base64(file.bytes));
    const std::size_t first_inline = inline_hashes.size();
    if (file.kind->extension == ".html") {
      for (const std::string& script : inline_scripts(file.bytes))
        inline_hashes.push_back(sha256_base64(script));
    }
    const auto [offset, size] = placed[file_stream[index]];
    entries << "    {" << c_literal(file.key) << ", " << offset << "u, " << size << "u, " << file.bytes.size()
            << "u, " << (file.kind->compress ? "true" : "false") << ", " << c_literal(file.kind->content_type)
            << ", " << first_inline << "u, " << inline_hashes.size() - first_inline << "u},\n";
  }
  gperf << "%%\n";
  write_file(output / (name + ".gperf"), gperf.str());

  const auto list = [](const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += "    " + c_literal(text) + ",\n";
    return out.empty() ? std::string("    nullptr,\n") : out;
  };
  const std::string blob_symbol = "pellum_assets_" + name + "_blob";
  cpp << "// Generated by tools/embed_assets from " << folder.generic_string() << "; do not edit.\n"
      << "#include <cstring>\n\n#include \"framework/assets.h\"\n\n"
      << "namespace {\n#include \"" << name
      << "_lookup.inc\"\n}  // namespace\n\n"
      // The blob's digest makes the compiler cache see a changed blob.
      << "// blob " << sha256_base64(blob) << "\n"
      << "asm("
      << c_literal(".section .rodata\n.balign 16\n.global " + blob_symbol + "\n.hidden " + blob_symbol +
                   "\n.type " + blob_symbol + ", @object\n" + blob_symbol + ":\n.incbin " +
                   c_literal((fs::absolute(output) / (name + ".bin")).string()) + "\n.byte 0\n.previous\n")
      << ");\n"
      << "extern \"C\" const unsigned char " << blob_symbol << "[];\n\n"
      << "namespace framework::assets {\nnamespace {\n"
      << "constexpr AssetEntry kEntries[] = {\n"
      << entries.str() << "};\n"
      << "constexpr const char* kScriptHashes[] = {\n"
      << list(script_hashes) << "};\n"
      << "constexpr const char* kInlineHashes[] = {\n"
      << list(inline_hashes) << "};\n"
      << "const AssetEntry* find(std::string_view key) {\n"
      << "  const AssetSlot* slot = AssetKeys::find(key.data(), key.size());\n"
      << "  return slot ? &kEntries[slot->index] : nullptr;\n}\n}  // namespace\n\n"
      << "const AssetTable& embedded() {\n"
      << "  static constexpr AssetTable table{find, kEntries, " << blob_symbol << ",\n"
      << "      std::span(kScriptHashes, " << script_hashes.size() << "), std::span(kInlineHashes, "
      << inline_hashes.size() << ")};\n  return table;\n}\n\n}  // namespace framework::assets\n";
  write_file(output / (name + ".cpp"), cpp.str());
  return 0;
} catch (const std::exception& error) {
  std::cerr << "embed_assets: " << error.what() << '\n';
  return 1;
}
