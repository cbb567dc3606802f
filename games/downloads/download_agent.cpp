#include "games/downloads/download_agent.h"

#include <algorithm>

#include "client/events.h"
#include "common/files.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/on_blocking_pool.h"
#include "common/text.h"
#include "common/try.h"
#include "database/interface.h"
#include "games/downloads/install_folder.h"
#include "games/game.h"
#include "games/library.h"
#include "platform/host.h"
#include "remote/requests.h"

namespace games::downloads::download_agent {
namespace {

namespace fs = std::filesystem;
using common::Async;
using common::path_text;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using pellum_data::PellumData;
using remote::RemoteAccessError;

constexpr common::Logger logger{"games::downloads::download_agent"};

// A run would delete another game's files as unlisted, and a cancellation its whole folder.
common::IoResult<> check_owner(const common::IoResult<PellumData>& found, const std::string& game_id,
                               const fs::path& folder) {
  if (!found || found->game_id == game_id) return {};
  return std::unexpected(common::IoError::other(
      fmt::format("{} holds another game (ID {})", path_text(folder), found->game_id)));
}

// A run would delete the other game's files as unlisted, and an uninstall of either would take the other's.
common::IoResult<> check_apart(const std::string& game_id, const fs::path& folder) {
  const auto near = library::installations_near(borrow_data()->applications, game_id, folder);
  if (near.empty()) return {};
  return std::unexpected(common::IoError::other(fmt::format(
      "{} lies {} the installation of game ID {} in {}", path_text(folder),
      near.front().inside ? "around" : "inside", near.front().game_id, path_text(near.front().folder))));
}

// Of a state file that is there already, only the finished chunks and the version history are taken over.
common::IoResult<PellumData> open_state(const DownloadableMetadata& meta, const fs::path& base_path,
                                        const UserConfiguration& configuration) {
  PellumData state{meta.id, meta.version, meta.target_platform, configuration, {}, base_path};
  const auto found = PellumData::read(base_path);
  if (!found) return state;
  TRY_VOID(check_owner(found, meta.id, base_path));
  if (found->game_version == meta.version) {
    state.set_contexts(*found->contexts.lock());
    state.previously_installed_version = found->previously_installed_version;
  } else {
    state.previously_installed_version = found->game_version;
  }
  return state;
}

Async<remote::Result<DownloadInformation>> fetch_download_information(const std::string& game_id,
                                                                      const std::string& version,
                                                                      const std::string& previous) {
  const remote::QueryPairs query{{"id", game_id}, {"version", version}, {"previous", previous}};
  CO_TRY(const remote::Url url, remote::generate_url({"/api/v1/client/game/manifest"}, query));
  auto requesting = remote::requests::make_authenticated_get(url, remote::http::Request::Answer::Large);
  CO_TRY(remote::http::Response response, co_await std::move(requesting));
  if (response.status() == 200) co_return co_await remote::requests::read_json<DownloadInformation>(response);

  const auto text = co_await response.text();
  if (!text) co_return std::unexpected(RemoteAccessError::from_http_error(text.error()));
  co_return std::unexpected(RemoteAccessError::ManifestDownloadFailed{response.status(), *text});
}

// Only files that the version before listed may be deleted as gone from this one.
Async<std::optional<FileList>> fetch_previous_files(const std::string& game_id, const std::string& previous) {
  if (previous.empty()) co_return std::nullopt;
  auto earlier = co_await fetch_file_list(game_id, previous);
  if (earlier) co_return std::move(*earlier);
  logger.warn("cannot tell which files version {} installed, so none is deleted: {}", previous,
              earlier.error().to_string());
  co_return std::nullopt;
}

Result<> check_disk_space(const fs::path& base_path, std::uint64_t required) {
  TRY(const std::uint64_t available, platform::free_disk_space(base_path));
  if (required > available) return std::unexpected(ApplicationDownloadError::DiskFull{required, available});
  return {};
}

}  // namespace

Async<remote::Result<FileList>> fetch_file_list(const std::string& game_id, const std::string& version) {
  CO_TRY(DownloadInformation information, co_await fetch_download_information(game_id, version, ""));
  co_return std::move(information.fileList);
}

common::IoResult<std::string> game_folder_name(const std::string& game_id) {
  const auto game = get_cached_game(game_id);
  return install_folder::confine(game ? game->libraryPath : game_id);
}

Async<Result<std::shared_ptr<GameDownloadAgent>>> GameDownloadAgent::create(
    const DownloadableMetadata& metadata, const fs::path& install_dir, const UserConfiguration& configuration,
    SignalSender sender, std::shared_ptr<DepotManager> depot_manager) {
  struct Prepared {
    fs::path base_path;
    install_folder::MadeFolder made;
    PellumData state;
  };
  // The id names the game's logs and compatibility folders at launch, which would refuse it only then.
  if (!common::is_safe_path_component(metadata.id)) {
    co_return std::unexpected(common::IoError::other("Invalid game ID " + common::debug_quoted(metadata.id)));
  }
  // The cached record, the folder and its state file, on the blocking pool.
  auto preparing = common::on_blocking_pool([&]() -> Result<Prepared> {
    logger.info("base dir {}", path_text(install_dir));
    TRY(const std::string folder_name, game_folder_name(metadata.id));
    fs::path base_path = install_dir / folder_name;
    logger.info("data dir path {}", path_text(base_path));
    TRY_VOID(check_apart(metadata.id, base_path));
    TRY_VOID(install_folder::check_no_links(install_dir, folder_name));
    // Until the agent is made, a failure takes away what this made.
    TRY(install_folder::MadeFolder made, install_folder::make_game_folder(install_dir, folder_name));
    TRY(PellumData state, open_state(metadata, base_path, configuration));
    return Prepared{std::move(base_path), std::move(made), std::move(state)};
  });
  CO_TRY(Prepared prepared, co_await std::move(preparing));
  const fs::path& base_path = prepared.base_path;
  install_folder::MadeFolder& made = prepared.made;
  PellumData& state = prepared.state;
  const std::string previous = state.previously_installed_version.value_or("");
  CO_TRY(DownloadInformation information,
         co_await fetch_download_information(state.game_id, state.game_version, previous));
  CO_TRY_VOID(install_folder::check_information(information));
  CO_TRY_VOID(co_await common::on_blocking_pool(
      [&] { return check_disk_space(base_path, information.installSize); }));
  std::optional<FileList> previous_files = co_await fetch_previous_files(metadata.id, previous);
  made.keep();
  co_return std::shared_ptr<GameDownloadAgent>(
      new GameDownloadAgent(metadata, std::move(state), std::move(information), std::move(previous_files),
                            std::move(sender), std::move(depot_manager)));
}

GameDownloadAgent::GameDownloadAgent(DownloadableMetadata metadata, PellumData pellumdata,
                                     DownloadInformation information, std::optional<FileList> previous_files,
                                     SignalSender sender, std::shared_ptr<DepotManager> depot_manager)
    : metadata_(std::move(metadata)),
      pellumdata_(std::move(pellumdata)),
      dl_info_(std::move(information)),
      previous_files_(std::move(previous_files)),
      sender_(std::move(sender)),
      depot_manager_(std::move(depot_manager)) {}

void GameDownloadAgent::announce(const AppHandle& app, database::TransientGameStatus status) const {
  const auto db = borrow_data_mut();
  set_transient_status(db->applications.transientStatuses, metadata_, status);
  library::push_game_update(app, metadata_.id, std::nullopt, {std::nullopt, std::move(status)});
}

void GameDownloadAgent::withdraw(const AppHandle& app) const {
  const auto db = borrow_data_mut();
  db->applications.transientStatuses.erase(metadata_);
  library::announce_game(app, db->applications, metadata_.id);
}

// A download ahead in the queue may have taken a folder of the same name since this one was queued.
common::IoResult<> GameDownloadAgent::check_folder_is_still_ours() const {
  const fs::path& folder = pellumdata_.base_path;
  TRY_VOID(install_folder::check_no_links(folder.parent_path(), folder.filename()));
  TRY_VOID(check_apart(metadata_.id, folder));
  return check_owner(PellumData::read(folder), metadata_.id, folder);
}

// A crash in the middle of an update must not leave the old version looking complete: the state file and the
// stored status name the new version as unfinished before its first file changes.
void GameDownloadAgent::mark_unfinished() {
  changed_files_ = true;
  std::optional<std::string> installed;
  {
    const auto db = borrow_data();
    if (library::is_fully_installed(db->applications, metadata_.id)) {
      installed = library::find_installation(db->applications, metadata_.id)->version_id;
    }
  }
  if (!installed && !pellumdata_.previously_installed_version) return;
  // A lost state file must not make the folder look like a first download's, which a cancellation removes.
  if (!pellumdata_.previously_installed_version) pellumdata_.previously_installed_version = installed;
  pellumdata_.write();
  const auto db = borrow_data_mut();
  if (!library::is_fully_installed(db->applications, metadata_.id)) return;
  // The transient status stays; the UI learns the stored one when it ends.
  db->applications.gameStatuses[metadata_.id] =
      database::stored::Installed{database::install_type::PartiallyInstalled{pellumdata_.configuration},
                                  metadata_.version, path_text(pellumdata_.base_path)};
  db->applications.installedGameVersion[metadata_.id] = metadata_;
}

// Those opened in this process, and those of the chunks that the state file records.
std::unordered_set<std::string> GameDownloadAgent::files_written() const {
  std::unordered_set<std::string> names = *written_.lock();
  const pellum_data::Contexts recorded = *pellumdata_.contexts.lock();
  for (const auto& [key, manifest] : dl_info_.manifests) {
    for (const auto& [id, chunk] : manifest.chunks) {
      if (const auto found = recorded.find(id); found == recorded.end() || !found->second) continue;
      for (const FileEntry& piece : chunk.files) {
        if (!is_current(dl_info_.fileList, piece, key)) continue;
        if (auto name = install_folder::confine(piece)) names.insert(std::move(*name));
      }
    }
  }
  return names;
}

// The control flag is left to the manager: setting it to Go here would undo a pause that came first.
Async<Result<bool>> GameDownloadAgent::download(const AppHandle& app) {
  status_ = DownloadStatus::Downloading;
  announce(app, database::transient::Downloading{metadata_.version});

  const common::Instant start = common::clock().now();
  logger.info("beginning download for {}...", metadata_.id);
  Result<bool> outcome = co_await run();
  logger.debug("{} took {}ms to download", metadata_.id, common::clock().milliseconds_since(start));
  co_return outcome;
}

// Each chunk was verified as it arrived.
Result<bool> GameDownloadAgent::validate(const AppHandle&) {
  status_ = DownloadStatus::Validating;
  return true;
}

void GameDownloadAgent::on_queued(const AppHandle& app) {
  status_ = DownloadStatus::Queued;
  installed_ = false;
  announce(app, database::transient::Queued{metadata_.version});
}

void GameDownloadAgent::on_error(const AppHandle& app, const ApplicationDownloadError& error) {
  status_ = DownloadStatus::Error;
  client::events::Table::emit_or_fatal<"download_error">(app, error.to_string());
  logger.error("error while managing download: {}", error.debug());
  withdraw(app);
}

Async<> GameDownloadAgent::on_complete(const AppHandle& app) {
  const remote::Result<> recorded = co_await library::on_game_complete(
      metadata_, path_text(pellumdata_.base_path), pellumdata_.configuration, app);
  installed_ = recorded.has_value();
  if (recorded) co_return;

  logger.error("could not mark game as complete: {}", recorded.error().to_string());
  const download_manager::signal::Error failure{metadata_,
                                                ApplicationDownloadError::DownloadError{recorded.error()}};
  co_await download_manager::send_download_signal(sender_, failure);
}

void GameDownloadAgent::on_cancelled(const AppHandle& app) {
  // The cancellation came too late: this is an installed game now.
  if (installed_) return;
  if (!check_folder_is_still_ours()) return withdraw(app);
  bool held_a_game = pellumdata_.previously_installed_version.has_value();
  {
    const auto db = borrow_data_mut();
    // The state file alone does not tell: it may be lost, or the same version may be downloaded again.
    held_a_game = held_a_game || library::is_fully_installed(db->applications, metadata_.id);
    // An update that changed nothing yet leaves the installed version as it was.
    if (held_a_game && !changed_files_) {
      db->applications.transientStatuses.erase(metadata_);
      return library::announce_game(app, db->applications, metadata_.id);
    }
    library::set_partially_installed(db->applications, metadata_, path_text(pellumdata_.base_path), &app,
                                     pellumdata_.configuration);
  }
  pellumdata_.write();
  if (held_a_game || !may_remove_folder()) return;
  // The folder may have held the user's files before: only what the download wrote goes.
  install_folder::remove_written_files(pellumdata_.base_path, files_written());
  library::forget_installation(app, metadata_);
}

// The folder is marked as this download's and lies directly inside an install directory.
bool GameDownloadAgent::may_remove_folder() const {
  const auto on_disk = PellumData::read(pellumdata_.base_path);
  if (!on_disk || on_disk->game_id != metadata_.id || on_disk->game_version != metadata_.version)
    return false;
  std::error_code error;
  const fs::path folder = fs::canonical(pellumdata_.base_path, error);
  if (error) return false;
  return std::ranges::any_of(borrow_data()->applications.installDirs, [&](const fs::path& install_dir) {
    return fs::canonical(install_dir, error) == folder.parent_path();
  });
}

}  // namespace games::downloads::download_agent
