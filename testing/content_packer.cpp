#include "testing/content_packer.h"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <bit>
#include <set>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "common/digest.h"
#include "testing/sandbox.h"

namespace fakes {
namespace {

using namespace games::downloads;

common::Block random_block() {
  common::Block block;
  RAND_bytes(block.data(), block.size());
  return block;
}

std::set<fs::path> files_in(const fs::path& folder) {
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(entry.path());
  }
  return files;
}

namespace json = boost::json;

json::array block_json(const common::Block& block) { return json::array(block.begin(), block.end()); }

json::object manifest_json(const Manifest& manifest) {
  json::object chunks;
  for (const auto& [id, chunk] : manifest.chunks) {
    json::array files;
    for (const FileEntry& piece : chunk.files) {
      files.push_back(json::object{{"filename", piece.filename},
                                   {"start", piece.start},
                                   {"length", piece.length},
                                   {"permissions", piece.permissions}});
    }
    chunks[id] =
        json::object{{"files", std::move(files)}, {"checksum", chunk.checksum}, {"iv", block_json(chunk.iv)}};
  }
  return {{"version", manifest.version},
          {"chunks", std::move(chunks)},
          {"size", manifest.size},
          {"key", block_json(manifest.key)}};
}

}  // namespace

// Written with the server's key names, not the client's records.
std::string PackedVersion::manifest_answer() const {
  json::object files, manifests;
  for (const auto& [name, key] : information.fileList) files[name] = key;
  for (const auto& [key, manifest] : information.manifests) manifests[key] = manifest_json(manifest);
  return json::serialize(json::object{{"fileList", std::move(files)},
                                      {"manifests", std::move(manifests)},
                                      {"installSize", information.installSize},
                                      {"downloadSize", information.downloadSize}});
}

PackedVersion pack_folder(const fs::path& folder, std::string game_id, std::string version,
                          std::size_t chunk_size) {
  PackedVersion packed{std::move(game_id), version};
  Manifest& manifest = packed.information.manifests[version] = {.version = version, .key = random_block()};

  std::string bytes;
  std::vector<FileEntry> pieces;
  const auto seal_chunk = [&] {
    const std::string id = fmt::format("{}-{:06}", version, packed.chunks.size());
    const ChunkData& chunk = manifest.chunks[id] = {
        std::exchange(pieces, {}), common::Digest::sha256().update(bytes).finish_hex(), random_block()};
    manifest.size += bytes.size();
    common::Keystream(manifest.key, chunk.iv).apply(bytes);
    packed.chunks[id] = std::exchange(bytes, {});
  };

  for (const fs::path& path : files_in(folder)) {
    const std::string name = path.lexically_relative(folder);
    const std::string content = file_text(path);
    const auto permissions = static_cast<std::uint32_t>(fs::status(path).permissions());
    packed.information.fileList[name] = version;
    std::size_t start = 0;
    do {
      const std::size_t length = std::min(content.size() - start, chunk_size - bytes.size());
      pieces.push_back({name, start, length, permissions});
      bytes.append(content, start, length);
      start += length;
      if (bytes.size() == chunk_size) seal_chunk();
    } while (start < content.size());
  }
  if (!pieces.empty()) seal_chunk();
  packed.information.installSize = packed.information.downloadSize = manifest.size;
  return packed;
}

std::string noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  common::Keystream(std::bit_cast<common::Block>(std::array{seed, seed}), {}).apply(bytes);
  return bytes;
}

}  // namespace fakes
