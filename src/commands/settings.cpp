/*
 * Answers commands on settings, autostart, system data and opening files, mostly by borrowing the
 * shared database data briefly and replying with JSON text. Autostart lives in two places, the
 * stored flag and the system's entry; where they differ, the stored flag counts. Files are opened
 * only after their resolved path has passed the folder and program checks.
 */
#include "src/commands/settings.h"

#include <boost/json/parse.hpp>

#include "client/autostart.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/try.h"
#include "database/db.h"
#include "database/interface.h"
#include "platform/host.h"
#include "src/logging.h"

namespace pellum_app_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;

constexpr common::Logger settings_logger{"pellum_app_lib::settings"};
constexpr common::Logger client_logger{"pellum_app_lib::client"};

// Component by component, after both were resolved.
bool lies_within(const fs::path& path, const fs::path& folder) {
  // Whole components are compared, so /data/app-old is not inside /data/app, while a folder counts
  // as inside itself.
  const auto [mismatch, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch == folder.end();
}

std::expected<fs::path, std::string> openable(const std::string& requested) {
  std::error_code failure;
  // Resolves symbolic links and "..", so a link is judged by its target; a path that does not
  // exist fails here.
  const fs::path path = fs::canonical(requested, failure);
  if (failure) return std::unexpected(common::IoError::from(failure).message);

  std::vector<fs::path> allowed{*database::db::DATA_DIR};
  for (const fs::path& folder : borrow_data()->applications.installDirs) allowed.emplace_back(folder);
  const bool inside = std::ranges::any_of(allowed, [&](const fs::path& folder) {
    std::error_code unresolved;
    const fs::path resolved = fs::canonical(folder, unresolved);
    // A folder that cannot be resolved, such as one since deleted, is skipped and does not fail
    // the request.
    return !unresolved && lies_within(path, resolved);
  });
  if (!inside) return std::unexpected("Only files in the data folder or an install folder can be opened");

  TRY_VOID(platform::refuse_programs(path));
  return path;
}

}  // namespace

Reply fetch_settings(const AppHandle&) {
  const database::Settings settings = borrow_data()->settings;
  return common::json::write(settings);
}

// Merges by top-level key: a nested object in the changes replaces the stored one whole. The
// mutable borrow lasts from reading to writing, so no other change falls in between. If the merged
// object does not read back as Settings, the stored settings stay as they were; the reply is null
// either way.
Reply update_settings(const AppHandle&, json::value changes) {
  const auto db = borrow_data_mut();
  std::error_code failure;
  json::value merged = json::parse(common::json::write(db->settings), failure);
  if (failure || !merged.is_object()) common::fatal("Failed to parse existing settings");
  if (!changes.is_object()) {
    settings_logger.error("Could not parse settings values into object");
    return "null";
  }
  for (const auto& [key, value] : changes.as_object()) merged.as_object()[key] = value;
  auto settings = common::json::read<database::Settings>(json::serialize(merged));
  if (!settings) {
    settings_logger.error("Could not parse settings with error {}", settings.error());
  } else {
    db->settings = *settings;
  }
  return "null";
}

// The system's entry changes first: if that fails, the stored flag keeps its value.
Reply toggle_autostart(const AppHandle& app, bool enabled) {
  framework::Backend* desktop = app.backend();
  if (!desktop) return framework::no_desktop();
  TRY_VOID(enabled ? desktop->enable_autostart() : desktop->disable_autostart());
  client_logger.debug("{}", enabled ? "enabled autostart" : "disabled autostart");
  borrow_data_mut()->settings.autostart = enabled;
  return "null";
}

// Not a pure read: the system's entry is brought in line with the stored flag before the reply.
Reply get_autostart_enabled(const AppHandle& app) {
  const bool stored = borrow_data()->settings.autostart;
  TRY_VOID(client::autostart::make_entry_match(app.backend(), stored));
  return stored ? "true" : "false";
}

Reply fetch_system_data(const AppHandle&) {
  SystemData data;
  {
    const auto db = borrow_data();
    if (db->auth) data.clientId = db->auth->client_id;
    data.baseUrl = db->base_url;
  }
  data.dataDir = database::db::DATA_DIR->string();
  data.logLevel = logging::level_variable().value_or("info");
  return common::json::write(data);
}

Reply open_fs(const AppHandle& app, std::string requested) {
  TRY(const fs::path path, openable(requested));
  framework::Backend* desktop = app.backend();
  if (!desktop) return framework::no_desktop();
  // Opens the resolved path that was checked, not the text requested.
  TRY_VOID(desktop->open_path(path));
  return "null";
}

}  // namespace pellum_app_lib::commands
