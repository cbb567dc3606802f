/*
 * Derives the data root from the platform's user data folder; having none is fatal.
 */
#include "database/db.h"

#include "platform/host.h"

namespace database::db {

constinit const common::Lazy<const std::filesystem::path> DATA_DIR{[] {
  const auto folder = platform::user_data_dir();
  if (!folder) common::fatal("Failed to get data dir");
  return *folder / "pellum";
}};

}  // namespace database::db
