#include "database/models.h"

#include <fmt/core.h>

#include <boost/container_hash/hash.hpp>
#include <utility>

#include "common/text.h"

namespace database {

std::size_t DownloadableMetadata::hash() const {
  std::size_t seed = 0;
  boost::hash_combine(seed, id);
  boost::hash_combine(seed, download_type);
  return seed;
}

std::string DownloadableMetadata::debug() const {
  return fmt::format("DownloadableMetadata {{ id: {}, version: {}, target_platform: {}, download_type: {} }}",
                     common::debug_quoted(id), common::debug_quoted(version),
                     common::schema::variant_name(target_platform),
                     common::schema::variant_name(download_type));
}

std::optional<TransientGameStatus> set_transient_status(TransientStatuses& statuses, DownloadableMetadata key,
                                                        TransientGameStatus status) {
  const auto [entry, inserted] = statuses.try_emplace(std::move(key), status);
  if (inserted) return std::nullopt;
  return std::exchange(entry->second, std::move(status));
}

Database Database::fresh(fs::path games_dir, std::optional<fs::path> old_database_path, fs::path cache_dir) {
  return {.applications = {.installDirs = {std::move(games_dir)}},
          .cache_dir = std::move(cache_dir),
          .old_database_path = std::move(old_database_path)};
}

}  // namespace database
