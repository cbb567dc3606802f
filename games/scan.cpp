#include "games/scan.h"

#include "common/log.h"
#include "common/thread_rules.h"
#include "database/interface.h"
#include "games/downloads/install_folder.h"
#include "games/downloads/pellum_data.h"
#include "games/library.h"

namespace games::scan {
namespace {

namespace fs = std::filesystem;
using downloads::pellum_data::kStateFileName;
using downloads::pellum_data::PellumData;

constexpr common::Logger logger{"games::scan"};

struct Found {
  PellumData data;
  fs::path folder;
};

std::optional<PellumData> read_state(const fs::path& folder) {
  downloads::install_folder::remove_state_leftovers(folder);
  if (std::error_code ignored; !fs::exists(folder / kStateFileName, ignored)) return std::nullopt;
  auto data = PellumData::read(folder);
  if (!data) {
    logger.warn(".pellumdata exists for {}, but couldn't read it. is it corrupted? {}",
                common::path_text(folder.filename()), data.error().message);
    return std::nullopt;
  }
  return std::move(*data);
}

}  // namespace

void scan_install_dirs() {
  common::expect_may_block_long("walking the install folders");
  // The folders are walked and their state files read with no borrow held, so that no reader waits for the
  // disk; only what they found is written.
  const std::vector<fs::path> install_dirs = database::interface::borrow_data()->applications.installDirs;
  std::vector<Found> found;
  for (const fs::path& install_dir : install_dirs) {
    std::error_code error;
    for (fs::directory_iterator entry(install_dir, error), end; !error && entry != end;
         entry.increment(error)) {
      if (auto data = read_state(entry->path())) found.push_back({std::move(*data), entry->path()});
    }
  }
  if (found.empty()) return;
  const auto db = database::interface::borrow_data_mut();
  for (const auto& [data, folder] : found) {
    if (db->applications.gameStatuses.contains(data.game_id)) continue;
    // Not the file's own base path: the folder may have been moved, and an uninstall deletes what is
    // recorded.
    library::set_partially_installed(db->applications,
                                     {data.game_id, data.game_version, data.target_platform},
                                     common::path_text(folder), nullptr, data.configuration);
  }
}

}  // namespace games::scan
