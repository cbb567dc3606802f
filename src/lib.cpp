/*
 * Brings the client up: app_builder attaches the command dispatcher and two URI schemes, and setup
 * then starts the subsystems one after another, from the log and the managers through the game
 * scan, the user and the state to the window and the background tasks. The helpers before it read
 * and change the stored data through borrows. A null backend means that there is no desktop, so
 * the steps that need one are skipped.
 */
#include "src/lib.h"

#include <filesystem>
#include <memory>

#include "client/app_state.h"
#include "client/autostart.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/text.h"
#include "database/interface.h"
#include "download_manager/download_manager_frontend.h"
#include "edition/edition.h"
#include "edition/partner_ticket.h"
#include "games/library.h"
#include "games/scan.h"
#include "process/process_manager.h"
#include "remote/auth.h"
#include "remote/fetch_object.h"
#include "remote/server_proto.h"
#include "remote/url.h"
#include "src/commands/dispatcher.h"
#include "src/connectivity.h"
#include "src/context.h"
#include "src/handshake.h"
#include "src/logging.h"
#include "src/updates.h"
#include "src/window.h"

namespace pellum_app_lib {
namespace {

namespace fs = std::filesystem;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;

constexpr common::Logger logger{"pellum_app_lib"};
// Changes to the autostart entry are logged under this name, although the call is made here.
constexpr common::Logger autostart_logger{"client::autostart"};

// Any error from the status query counts as unreadable, so a folder behind a parent that denies
// access is treated like one that is gone.
bool metadata_readable(const fs::path& path) {
  std::error_code failure;
  static_cast<void>(fs::status(path, failure));
  return !failure;
}

// The installed games whose folder is gone.
std::vector<std::string> find_missing_games() {
  // The plain auto copies the map and the borrow ends with this statement, so the file system is
  // queried without holding the database.
  const auto statuses = borrow_data()->applications.gameStatuses;
  std::vector<std::string> missing;
  for (const auto& [game_id, status] : statuses) {
    const auto* installed = std::get_if<database::stored::Installed>(&status);
    if (installed && !metadata_readable(installed->install_dir)) missing.push_back(game_id);
  }
  return missing;
}

// Two texts a and b give [a, b], each in its debug-quoted form, and no texts give []. A length
// above 1 means that something already follows the bracket.
std::string list_form(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const std::string& text : texts) {
    if (list.size() > 1) list += ", ";
    list += common::debug_quoted(text);
  }
  return list + ']';
}

void mark_missing_games_remote() {
  const std::vector<std::string> missing = find_missing_games();
  logger.info("detected games missing: {}", list_form(missing));
  const auto db = borrow_data_mut();
  for (const std::string& game_id : missing) {
    // The database was not held while the folders were checked, so an id may have gone since. It
    // is looked up again and skipped if absent, where operator[] would create an entry.
    const auto found = db->applications.gameStatuses.find(game_id);
    if (found != db->applications.gameStatuses.end()) found->second = database::stored::Remote{};
  }
}

void sync_autostart(framework::Backend* desktop) {
  const bool wanted = borrow_data()->settings.autostart;
  // The result has three cases: an error is only a warning and does not stop the start, true means
  // that the entry had to be changed, and false, already matching, logs nothing.
  const auto changed = client::autostart::make_entry_match(desktop, wanted);
  if (!changed) return logger.warn("failed to sync autostart state: {}", changed.error());
  if (*changed) autostart_logger.debug("synced autostart: {}", wanted ? "enabled" : "disabled");
}

// Taken at every start, which also saves the database.
void report_replaced_database(framework::Backend* desktop) {
  const auto db = borrow_data_mut();
  // The exchange empties the stored path as it reads it, so one replacement is reported once.
  const std::optional<fs::path> backup = std::exchange(db->old_database_path, std::nullopt);
  if (!backup) return;
  std::error_code failure;
  // canonical fails when the file cannot be resolved; the path is then shown as it was stored.
  fs::path shown = fs::canonical(*backup, failure);
  if (failure) shown = *backup;
  logger.warn("Database corrupted. Original file at {}", shown.string());
  if (desktop) {
    desktop->show_message("Database corrupted",
                          fmt::format("Database corrupted. A copy has been saved at: {}", shown.string()));
  }
}

void register_deep_link_schemes(framework::Backend& desktop) {
  for (const std::string& scheme : deep_link_schemes()) {
    if (!desktop.register_deep_link_scheme(scheme)) break;
  }
  logger.debug("registered all pre-defined deep links");
}

}  // namespace

// Both sides are compared as serialised text, so an upper-case host or a left-out final slash in
// the stored URL makes no difference. An empty or unparsable URL counts as not configured.
bool is_configured(std::string_view base_url) {
  if (base_url.empty()) return false;
  const auto url = remote::Url::parse(base_url);
  return url && url->str() == edition::EDITION_SERVER_URL();
}

framework::AppBuilder app_builder() {
  return framework::AppBuilder()
      .invoke_handler(dispatcher::invoke_handler)
      .register_asynchronous_uri_scheme("object", remote::fetch_object::fetch_object)
      .register_asynchronous_uri_scheme("server", remote::server_proto::handle_server_request);
}

std::vector<scheduler::ScheduledTask> background_tasks() {
  std::vector<scheduler::ScheduledTask> tasks;
  // Only the task is given, so the counter keeps its default and the task is due on the first
  // tick. A list initialiser for the vector would not compile, since the unique_ptr cannot be
  // copied.
  tasks.push_back({std::make_unique<updates::GameUpdateTask>()});
  return tasks;
}

// The handle is taken by value because the coroutine still uses it after each suspension.
common::Async<> setup(framework::AppHandle app) {
  // Comes first so that the sinks are there for the log lines of the steps below.
  logging::configure_logging();
  process::install_process_manager(app,
                                   process::ProcessManager::system_options(
                                       std::make_shared<edition::partner_ticket::EditionPartnerTicket>(app)));
  download_manager::DOWNLOAD_MANAGER.set(std::make_unique<download_manager::DownloadManager>(app));

  logger.debug("checking if database is set up");
  const bool configured = is_configured(borrow_data()->base_url);
  games::scan::scan_install_dirs();
  games::library::finish_interrupted_uninstalls(app);

  // Without a configured server this stays as constructed and is managed like that: no user is
  // fetched and no game is marked.
  client::app_state::AppState state;
  if (configured) {
    logger.debug("database is set up");
    auto fetched = co_await remote::auth::fetch_user();
    mark_missing_games_remote();
    logger.debug("finished setup!");
    sync_autostart(app.backend());
    state.replace(fetched.first, std::move(fetched.second));
  }
  logger.info("initialized pellum client");

  // The state is moved into the application before connectivity is followed, because changes in
  // reachability are applied to the managed state.
  app.manage<client::app_state::SharedAppState>(std::move(state));
  connectivity::follow(app);
  {
    // The inner scope releases the lock before the links and the window are set up.
    auto handle = co_await framework::APP_HANDLE->lock();
    *handle = app;
  }
  // Tools without a desktop have no window, tray or links.
  if (app.backend()) {
    register_deep_link_schemes(*app.backend());
    create_main_window(app);
  }
  app.listen("deep-link://new-url", [app](const std::string& links) { handle_deep_link(app, links); });
  if (app.backend()) create_tray(app);
  report_replaced_database(app.backend());
  // Spawned and not awaited: the tick loop never ends, so setup would never return.
  common::spawn(scheduler::run_on_ticks(background_tasks()));
}

}  // namespace pellum_app_lib
