/*
 * Ends the application: the first quit waits for the download manager, at most for kManagerGrace,
 * and then exits with success whatever came of it.
 */
#include "src/commands/quit.h"

#include <atomic>
#include <cstdlib>

#include "common/log.h"
#include "common/runtime.h"
#include "download_manager/download_manager_frontend.h"

namespace pellum_app_lib::commands {
namespace {

constexpr common::Logger logger{"pellum_app_lib::client"};

// Set once and never cleared; exchange lets exactly one caller do the cleanup, even if two quits
// come together.
constinit std::atomic<bool> quitting = false;

void exit_application(const AppHandle& app) {
  // With a desktop, its backend ends the program; only without one does std::exit.
  if (framework::Backend* desktop = app.backend()) return desktop->exit(EXIT_SUCCESS);
  std::exit(EXIT_SUCCESS);
}

}  // namespace

Async<Reply> quit(AppHandle app) {
  // A second quit finds the manager stopping or stopped: it only exits.
  if (!quitting.exchange(true)) {
    logger.debug("cleaning up and exiting application");
    Async<common::TaskOutcome> terminating = download_manager::DOWNLOAD_MANAGER->ensure_terminated();
    const auto outcome = co_await common::with_timeout(kManagerGrace, std::move(terminating));
    if (!outcome) {
      logger.error("download manager did not terminate within {} seconds",
                   std::chrono::duration_cast<std::chrono::seconds>(kManagerGrace).count());
    } else if (*outcome == common::TaskOutcome::Finished) {
      logger.debug("download manager terminated correctly");
    } else {
      logger.error("download manager failed to terminate correctly");
    }
  }
  exit_application(app);
  // Reached only if the backend's exit returns; std::exit does not.
  co_return "null";
}

}  // namespace pellum_app_lib::commands
