#include "src/updates.h"

#include "common/log.h"
#include "database/interface.h"
#include "process/process_manager.h"
#include "src/commands/library.h"

namespace pellum_app_lib::updates {
namespace {

using client::app_state::AppStatus;
using client::app_state::SharedAppState;
using database::GameVersion;
using database::stored::Installed;
using Outcome = std::expected<void, std::string>;

constexpr common::Logger logger{"pellum_app_lib::updates"};

std::vector<GameVersion> update_candidates(const database::Database& db) {
  std::vector<GameVersion> candidates;
  for (const auto& [game_id, status] : db.applications.gameStatuses) {
    const auto* installed = std::get_if<Installed>(&status);
    if (!installed) continue;
    const auto version = db.applications.gameVersions.find(installed->version_id);
    if (version != db.applications.gameVersions.end() && version->second.user_configuration.enable_updates) {
      candidates.push_back(version->second);
    }
  }
  return candidates;
}

Outcome record_offer(const GameVersion& candidate,
                     const std::vector<::games::VersionDownloadOption>& options) {
  const auto processes = process::PROCESS_MANAGER->lock();
  const auto offer = std::ranges::find_if(
      options, [&](const auto& option) { return (*processes)->valid_platform(option.platform); });
  if (offer == options.end()) {
    logger.warn("found no versions for game id: {}", candidate.game_id);
    return {};
  }
  const auto db = database::interface::borrow_data_mut();
  const auto status = db->applications.gameStatuses.find(candidate.game_id);
  if (status == db->applications.gameStatuses.end()) return std::unexpected("");
  if (auto* installed = std::get_if<Installed>(&status->second)) {
    installed->update_available = offer->versionId != candidate.version_id;
  }
  return {};
}

}  // namespace

Async<Outcome> check_for_updates(GameUpdateTask& task) {
  const auto app = co_await framework::APP_HANDLE->lock();
  if (!*app) co_return std::unexpected("game update task ran before setup");
  const SharedAppState& state = (*app)->state<SharedAppState>();
  task.retry_soon = state.lock()->status() != AppStatus::SignedIn;
  if (task.retry_soon) co_return Outcome();

  const std::vector<GameVersion> candidates = update_candidates(*database::interface::borrow_data());
  for (const GameVersion& candidate : candidates) {
    const auto options = co_await commands::fetch_version_options(candidate.game_id, state);
    if (options) {
      CO_TRY_VOID(record_offer(candidate, *options));
    } else {
      logger.warn("failed to check for update for game id {}: {}", candidate.game_id,
                  options.error().to_string());
    }
  }
  co_return Outcome();
}

}  // namespace pellum_app_lib::updates
