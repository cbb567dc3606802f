#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "games/downloads/download_information.h"

namespace fakes {

// One version of a game as a server and its depots hold it.
struct PackedVersion {
  std::string game_id;
  std::string version;
  games::downloads::DownloadInformation information;
  std::map<std::string, std::string> chunks;  // Encrypted, by id; the ids sort in packing order.

  // The body of the server's manifest answer.
  std::string manifest_answer() const;
};

// Lays files end to end, in the order they are added, and cuts that into chunks: a large file spans several,
// small ones share one.
class Packer {
 public:
  Packer(std::string game_id, std::string version, std::size_t chunk_size);

  void add(const std::string& name, std::string_view content, std::uint32_t permissions = 0644);
  // Every file of the folder, by their names below it in order.
  void add_folder(const std::filesystem::path& folder);
  PackedVersion finish() &&;

 private:
  void seal_chunk();

  PackedVersion packed_;
  std::size_t chunk_size_;
  std::string bytes_;
  std::vector<games::downloads::FileEntry> pieces_;
};

PackedVersion pack_folder(const std::filesystem::path& folder, std::string game_id, std::string version,
                          std::size_t chunk_size);

// Bytes that look random and depend on the seed alone.
std::string noise(std::size_t size, std::uint64_t seed);

}  // namespace fakes
