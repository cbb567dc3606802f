/*
 * Cuts files into chunks of a fixed size, encrypts them and records how to put the files together
 * again. add() collects plain bytes in bytes_ and their origin in pieces_; seal_chunk() moves both
 * into packed_ whenever a chunk is full, and finish() seals the remainder and sets the totals. The
 * result can then be written as the server's JSON.
 */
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

// Keys and IVs are new on each call, so packing the same files twice gives the same checksums but
// different encrypted bytes.
common::Block random_block() {
  common::Block block;
  RAND_bytes(block.data(), block.size());
  return block;
}

// Directory iteration has no fixed order; the set sorts the paths, so the same folder is always
// cut the same way. Empty folders leave no trace.
std::set<fs::path> files_in(const fs::path& folder) {
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(entry.path());
  }
  return files;
}

namespace json = boost::json;

// A block becomes an array of numbers, one for each byte.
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

// chunk_size must be above zero, or add() would never get through a non-empty file.
Packer::Packer(std::string game_id, std::string version, std::size_t chunk_size)
    : packed_{std::move(game_id), version}, chunk_size_(chunk_size) {
  packed_.information.manifests[version] = {.version = version, .key = random_block()};
}

void Packer::seal_chunk() {
  Manifest& manifest = packed_.information.manifests.at(packed_.version);
  // Numbered by the chunks sealed so far and padded with zeros, so that text order is packing
  // order: "1.0-000002" sorts before "1.0-000010".
  const std::string id = fmt::format("{}-{:06}", packed_.version, packed_.chunks.size());
  // The checksum covers the plain bytes, so it must be taken before the keystream is applied to
  // bytes_ in place.
  const ChunkData& chunk = manifest.chunks[id] = {
      std::exchange(pieces_, {}), common::Digest::sha256().update(bytes_).finish_hex(), random_block()};
  manifest.size += bytes_.size();
  common::Keystream(manifest.key, chunk.iv).apply(bytes_);
  packed_.chunks[id] = std::exchange(bytes_, {});
}

void Packer::add(const std::string& name, std::string_view content, std::uint32_t permissions) {
  packed_.information.fileList[name] = packed_.version;
  std::size_t start = 0;
  // Runs at least once, so that an empty file still gets a piece, of length 0. With chunks of 10
  // bytes and 6 already waiting, a file of 15 is cut into pieces of 4, 10 and 1, whose starts in
  // the file are 0, 4 and 14.
  do {
    const std::size_t length = std::min(content.size() - start, chunk_size_ - bytes_.size());
    pieces_.push_back({name, start, length, permissions});
    bytes_.append(content, start, length);
    start += length;
    // Sealing as soon as the chunk is full leaves room for the next piece, so every round
    // advances.
    if (bytes_.size() == chunk_size_) seal_chunk();
  } while (start < content.size());
}

void Packer::add_folder(const fs::path& folder) {
  for (const fs::path& path : files_in(folder)) {
    add(path.lexically_relative(folder), file_text(path),
        static_cast<std::uint32_t>(fs::status(path).permissions()));
  }
}

PackedVersion Packer::finish() && {
  // Tests the pieces rather than the bytes: a last chunk may hold nothing but empty files.
  if (!pieces_.empty()) seal_chunk();
  DownloadInformation& information = packed_.information;
  // Both are the sum of the plain bytes, as nothing is compressed.
  information.installSize = information.downloadSize = information.manifests.at(packed_.version).size;
  return std::move(packed_);
}

PackedVersion pack_folder(const fs::path& folder, std::string game_id, std::string version,
                          std::size_t chunk_size) {
  Packer packer(std::move(game_id), std::move(version), chunk_size);
  packer.add_folder(folder);
  return std::move(packer).finish();
}

std::string noise(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  // Applied to zero bytes, the keystream itself is left. The seed is repeated to fill both halves
  // of the key block.
  common::Keystream(std::bit_cast<common::Block>(std::array{seed, seed}), {}).apply(bytes);
  return bytes;
}

}  // namespace fakes
