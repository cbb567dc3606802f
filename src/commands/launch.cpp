/*
 * Starts and stops games, and tells of their launch options, processes and logs. A launch fetches
 * a ticket first if the game needs one, then starts the process on the blocking pool. A missing
 * dependency is no error there but an answer that asks for its installation. Launch options come
 * from the database alone; the handlers and the log folder come from the process manager under its
 * lock.
 */
#include "src/commands/launch.h"

#include <chrono>

#include "common/json_writer.h"
#include "common/on_blocking_pool.h"
#include "common/try.h"
#include "database/interface.h"
#include "edition/edition.h"
#include "process/process_manager.h"

namespace pellum_app_lib::commands {
namespace {

using process::PROCESS_MANAGER;
using process::ProcessError;

// A game that does not die must not hold the window, or later launches, for long.
constexpr auto kKillLimit = std::chrono::seconds(10);

std::unexpected<std::string> error_reply(const ProcessError& error) {
  return std::unexpected(error.to_string());
}

}  // namespace

Async<Reply> launch_game(AppHandle, std::string id, std::uint64_t index) {
  std::optional<process::PartnerTicket> ticket;
  if (id == edition::PARTNER_GAME_ID()) {
    // The lock ends with this statement, so the manager stays free while the ticket is fetched;
    // `source` is what remains of it.
    const auto source = (*PROCESS_MANAGER->lock())->tickets();
    auto fetched = co_await source->fetch(id);
    // Without its ticket the game is not started at all.
    if (!fetched) co_return error_reply(process::invalid_arguments(std::move(fetched.error())));
    ticket = std::move(*fetched);
  }

  // The launch starts a process and records it in the database: on the blocking pool.
  const auto launched = co_await common::on_blocking_pool(
      [&] { return (*PROCESS_MANAGER->lock())->launch_process(id, index, ticket); });
  if (launched) co_return common::json::write(*launched);
  // Answered as a success that names the game and version to install first, so the caller can
  // offer it.
  if (const auto* missing = launched.error().as<ProcessError::MissingDependency>()) {
    co_return common::json::write(process::LaunchResult{
        process::LaunchResult::InstallRequired{{missing->game_id, missing->version_id}}});
  }
  co_return error_reply(launched.error());
}

// Takes no lock here, unlike the commands below, and hands on the limit for the kill.
Reply kill_game(const AppHandle&, std::string game_id) {
  return reply_with(process::kill_game(game_id, kKillLimit));
}

Reply get_launch_options(const AppHandle&, std::string game_id) {
  const auto db = database::interface::borrow_data();
  const auto& applications = db->applications;
  const auto meta = applications.installedGameVersion.find(game_id);
  if (meta == applications.installedGameVersion.end()) return error_reply(ProcessError::GameNotInstalled{});
  const auto version = applications.gameVersions.find(meta->second.version);
  if (version == applications.gameVersions.end()) return error_reply(ProcessError::InvalidGameVersion{});
  std::vector<std::string> names;
  for (const auto& launch : version->second.launches) {
    // A version may have launches for several platforms; only those of the installed copy's
    // platform are named, in stored order. None matching gives an empty array.
    if (launch.platform == meta->second.target_platform) names.push_back(launch.name);
  }
  return common::json::write(names);
}

Reply get_process_handlers(const AppHandle&, std::string game_id) {
  const auto manager = PROCESS_MANAGER->lock();
  return reply_with((*manager)->get_process_handlers(game_id));
}

Reply open_process_logs(const AppHandle& app, std::string game_id) {
  const auto manager = PROCESS_MANAGER->lock();
  // Asked before the backend, so an error about the game comes first.
  const auto folder = (*manager)->process_log_folder(game_id);
  if (!folder) return error_reply(folder.error());
  // Null when the client runs without a desktop.
  framework::Backend* backend = app.backend();
  if (!backend)
    return error_reply(process::open_directory_error("NoBackend", "there is no desktop to open it with"));
  if (auto opened = backend->open_path(*folder); !opened) {
    return error_reply(process::open_directory_error("Opener", std::move(opened.error())));
  }
  return "null";
}

}  // namespace pellum_app_lib::commands
