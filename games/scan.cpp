#include "games/scan.h"

#include "common/log.h"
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

void scan_folder(database::DatabaseApplications& applications, const fs::path& folder) {
  downloads::install_folder::remove_state_leftovers(folder);
  if (std::error_code ignored; !fs::exists(folder / kStateFileName, ignored)) return;
  const auto data = PellumData::read(folder);
  if (!data) {
    logger.warn(".pellumdata exists for {}, but couldn't read it. is it corrupted? {}",
                common::path_text(folder.filename()), data.error().message);
    return;
  }
  if (applications.gameStatuses.contains(data->game_id)) return;
  // Not the file's own base path: the folder may have been moved, and an uninstall deletes what is recorded.
  library::set_partially_installed(applications, {data->game_id, data->game_version, data->target_platform},
                                   common::path_text(folder), nullptr, data->configuration);
}

}  // namespace

void scan_install_dirs() {
  const auto db = database::interface::borrow_data_mut();
  for (const fs::path& install_dir : db->applications.installDirs) {
    std::error_code error;
    for (fs::directory_iterator entry(install_dir, error), end; !error && entry != end;
         entry.increment(error)) {
      scan_folder(db->applications, entry->path());
    }
  }
}

}  // namespace games::scan
