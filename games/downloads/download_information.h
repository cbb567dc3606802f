#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/keystream.h"
#include "common/schema.h"

// What a version consists of and how it is packed into encrypted chunks, as the server tells it.
namespace games::downloads {

using common::schema::field;
using common::schema::record;

// One piece of a chunk: `length` bytes that belong at `start` in a file.
struct FileEntry {
  std::string filename;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint32_t permissions = 0;

  static constexpr auto describe() {
    using T = FileEntry;
    return record("FileEntry", field("filename", &T::filename), field("start", &T::start),
                  field("length", &T::length), field("permissions", &T::permissions));
  }
};

struct ChunkData {
  std::vector<FileEntry> files;  // In the order in which the plaintext holds them.
  std::string checksum;          // SHA-256 of the plaintext, lower-case hexadecimal.
  common::Block iv{};

  static constexpr auto describe() {
    using T = ChunkData;
    return record("ChunkData", field("files", &T::files), field("checksum", &T::checksum),
                  field("iv", &T::iv));
  }
};

struct Manifest {
  std::string version;
  std::map<std::string, ChunkData> chunks;  // By chunk id.
  std::uint64_t size = 0;
  common::Block key{};

  static constexpr auto describe() {
    using T = Manifest;
    return record("Manifest", field("version", &T::version), field("chunks", &T::chunks),
                  field("size", &T::size), field("key", &T::key));
  }
};

// Each file of the version, with the key of the manifest that carries its current content.
using FileList = std::unordered_map<std::string, std::string>;

// A chunk of an older content version also holds pieces of files that have changed or gone since.
inline bool is_current(const FileList& files, const FileEntry& piece, const std::string& manifest_key) {
  const auto listed = files.find(piece.filename);
  return listed != files.end() && listed->second == manifest_key;
}

struct DownloadInformation {
  FileList fileList;
  std::map<std::string, Manifest> manifests;  // By the version under which the depots keep their chunks.
  std::uint64_t installSize = 0;
  std::uint64_t downloadSize = 0;

  static constexpr auto describe() {
    using T = DownloadInformation;
    return record("DownloadInformation", field("fileList", &T::fileList), field("manifests", &T::manifests),
                  field("installSize", &T::installSize), field("downloadSize", &T::downloadSize));
  }
};

}  // namespace games::downloads
