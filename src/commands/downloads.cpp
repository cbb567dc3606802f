/*
 * Turns a request to download or resume a game into an Order and queues an agent built from it. A
 * new download fills the order from the UI's arguments and the chosen install directory; a resumed
 * one rebuilds it from the database and the state file in the game's folder. Both end in queue(),
 * and both drop their hold on the database before they wait or touch files.
 */
#include "src/commands/downloads.h"

#include "common/on_blocking_pool.h"
#include "common/try.h"
#include "database/interface.h"
#include "download_manager/download_manager_frontend.h"
#include "games/downloads/download_agent.h"
#include "games/library.h"

namespace pellum_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using namespace games::downloads::download_agent;
using database::interface::borrow_data;

struct Order {
  DownloadableMetadata meta;
  fs::path install_dir;
  UserConfiguration configuration;
};

Async<Result<>> queue(const Order& order) {
  const download_manager::DownloadManager& manager = *download_manager::DOWNLOAD_MANAGER;
  CO_TRY(const download_manager::DownloadAgent agent,
         co_await GameDownloadAgent::create(order.meta, order.install_dir, order.configuration,
                                            manager.command_sender(), manager.depot_manager()));
  // A false result means that the manager didn't take the agent, which is handled apart from the
  // errors that create returns.
  const bool queued = co_await manager.queue_download(agent);
  if (!queued) download_manager::fail_to_send();
  co_return Result<>();
}

// The agent appends the game's folder name again, and that may have several components.
fs::path install_dir_above(const fs::path& folder, const std::string& game_id) {
  if (!folder.has_relative_path()) common::fatal("game somehow installed at root");
  // With the folder name "a/b", the tail is "/a/b". The folder "/games/a/b" has 10 characters, so
  // 10 - 4 + 1 = 7 are kept, giving "/games/". A folder that doesn't end in the tail gives its
  // parent.
  const std::string tail = '/' + game_folder_name(game_id).value_or("");
  if (!folder.native().ends_with(tail)) return folder.parent_path();
  return folder.native().substr(0, folder.native().size() - tail.size() + 1);
}

std::optional<Order> unfinished_order(const std::string& game_id) {
  Order order;
  fs::path folder;
  {
    const auto db = borrow_data();
    const auto* installation = games::library::find_installation(db->applications, game_id);
    const auto meta = db->applications.installedGameVersion.find(game_id);
    // Nothing is left to resume when the game isn't installed, is already complete or has no
    // recorded version.
    if (!installation || installation->is_complete() || meta == db->applications.installedGameVersion.end()) {
      return std::nullopt;
    }
    order.meta = meta->second;
    order.configuration =
        std::get<database::install_type::PartiallyInstalled>(installation->install_type).configuration;
    folder = installation->install_dir;
  }
  order.install_dir = install_dir_above(folder, game_id);
  // The database does not keep the configuration over a restart; the state file does.
  const auto state = games::downloads::pellum_data::PellumData::read(folder);
  // The file's configuration counts only if it was written for this game and this version;
  // otherwise the one from the database stays.
  if (state && state->game_id == game_id && state->game_version == order.meta.version) {
    order.configuration = state->configuration;
  }
  return order;
}

}  // namespace

Async<Reply> download_game(AppHandle, std::string game_id, std::string version_id,
                           database::Platform target_platform, std::uint64_t position, bool enable_updates) {
  Order order;
  order.meta.id = std::move(game_id);
  order.meta.version = std::move(version_id);
  order.meta.target_platform = target_platform;
  order.configuration.enable_updates = enable_updates;
  {
    const auto db = borrow_data();
    // A game version that already has a transient status is left alone, and the UI still gets a
    // success reply.
    if (db->applications.transientStatuses.contains(order.meta)) co_return "null";
    // Positions start at 0: with two directories, 0 and 1 are valid and 2 is refused.
    if (position >= db->applications.installDirs.size()) {
      co_return std::unexpected(fmt::format("There is no install directory at position {}", position));
    }
    order.install_dir = db->applications.installDirs[position];
  }
  co_return reply_with(co_await queue(order));
}

Async<Reply> resume_download(AppHandle, std::string game_id) {
  // The cached record and the state file are read on the blocking pool.
  const std::optional<Order> order =
      co_await common::on_blocking_pool([&] { return unfinished_order(game_id); });
  if (!order)
    co_return std::unexpected(
        ApplicationDownloadError(ApplicationDownloadError::InvalidCommand{}).to_string());
  co_return reply_with(co_await queue(*order));
}

}  // namespace pellum_app_lib::commands
