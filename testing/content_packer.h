#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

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

// Lays the folder's files end to end and cuts that into chunks: a large file spans several, small ones share
// one.
PackedVersion pack_folder(const std::filesystem::path& folder, std::string game_id, std::string version,
                          std::size_t chunk_size);

// Bytes that look random and depend on the seed alone.
std::string noise(std::size_t size, std::uint64_t seed);

}  // namespace fakes
