#include <algorithm>

#include "client/events.h"
#include "common/files.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/thread_rules.h"
#include "database/interface.h"
#include "games/downloads/download_agent.h"
#include "games/downloads/install_folder.h"
#include "games/library.h"
#include "platform/host.h"

namespace games::library {
namespace {

namespace fs = std::filesystem;
namespace install_folder = downloads::install_folder;
using common::path_contains;
using common::path_text;
using database::interface::borrow_data_mut;
using downloads::pellum_data::PellumData;

constexpr common::Logger logger{"games::library"};
// For all the lists together: the game shows as uninstalling until they are in, and the tests' end waits for
// this thread.
constexpr std::chrono::seconds kFileListWait{30};

// The folders above resolved, but not the folder itself: a game folder that is a link is removed as a link.
std::optional<fs::path> resolved_above(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  const fs::path name = normal.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto above = common::resolved_path(normal.parent_path());
  return above ? std::optional(*above / name) : std::nullopt;
}

// The folder, if it lies inside an install folder and holds neither one of those nor the home folder.
std::optional<fs::path> removable_folder(const fs::path& stored, const std::vector<fs::path>& install_dirs) {
  const auto folder = resolved_above(stored);
  if (!folder) return std::nullopt;
  const auto home = common::resolved_path(platform::home_dir().value_or(""));
  if (home && path_contains(*folder, *home)) return std::nullopt;

  bool inside = false;
  for (const fs::path& install_dir : install_dirs) {
    const auto root = common::resolved_path(install_dir);
    if (root && path_contains(*folder, *root)) return std::nullopt;
    inside = inside || (root && path_contains(*root, *folder));
  }
  return inside ? folder : std::nullopt;
}

using Listed = std::expected<downloads::FileList, std::string>;

common::Async<> fetch_into(std::string game_id, std::string version, Listed& into) {
  auto listed = co_await downloads::download_agent::fetch_file_list(game_id, version);
  if (listed) {
    into = std::move(*listed);
  } else {
    into = std::unexpected(listed.error().to_string());
  }
}

// Each version's list, fetched side by side within the one wait.
std::vector<Listed> file_lists(const std::string& game_id, const std::vector<std::string>& versions) {
  std::vector<Listed> lists(versions.size(), std::unexpected("the server did not answer in time"));
  std::vector<common::Async<>> jobs;
  for (std::size_t at = 0; at < versions.size(); ++at)
    jobs.push_back(fetch_into(game_id, versions[at], lists[at]));
  const std::size_t all = jobs.size();
  common::block_on(
      common::race(common::run_together(std::move(jobs), all), common::sleep_for(kFileListWait)));
  return lists;
}

// The files of the installed version and of the one that it replaced, which an update may have left when it
// could not tell them. Fails when the installed version's list cannot be had.
std::expected<std::unordered_set<std::string>, std::string> installed_files(const std::string& game_id,
                                                                            const std::string& installed,
                                                                            const PellumData* state) {
  std::vector<std::string> versions{installed};
  if (state) {
    for (const auto& version : {std::optional(state->game_version), state->previously_installed_version}) {
      if (version && std::ranges::find(versions, *version) == versions.end()) versions.push_back(*version);
    }
  }
  const std::vector<Listed> lists = file_lists(game_id, versions);
  if (!lists.front()) return std::unexpected(lists.front().error());
  std::unordered_set<std::string> names;
  for (std::size_t at = 0; at < versions.size(); ++at) {
    if (!lists[at]) {
      logger.warn("cannot tell which files version {} installed, so they are kept: {}", versions[at],
                  lists[at].error());
      continue;
    }
    for (const auto& [name, manifest_key] : *lists[at]) {
      if (auto path = install_folder::confine(name)) names.insert(std::move(*path));
    }
  }
  return names;
}

// What became of the game's files, and why the user did not get what they asked for, when they did not.
struct Removal {
  bool gone = true;
  std::string why;
};

Removal kept(std::string why) {
  logger.error("{}", why);
  return {false, std::move(why)};
}

// Before the first file goes, so that a removal cut short never leaves a game that looks whole. Nothing when
// the removal may begin.
std::optional<Removal> mark_removal(const fs::path& folder) {
  const auto marked = common::replace_file(folder / install_folder::kRemovalMarkName, "");
  if (!marked) return kept(fmt::format("cannot uninstall {}: {}", path_text(folder), marked.error().message));
  return std::nullopt;
}

// The last of the game's files is gone; the folder goes too when nothing else is left in it.
void unmark_removal(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / install_folder::kRemovalMarkName, ignored);
  fs::remove(folder, ignored);
}

// The client's own folder: everything but the marks, then the owned mark, then the removal mark with the
// folder, so that a removal cut short is finished as one of the client's folder again. Only the first error
// is told.
std::error_code remove_owned_folder(const fs::path& folder) {
  common::expect_may_block_long("walking a folder");
  std::error_code first;
  std::vector<fs::path> entries;
  for (fs::directory_iterator entry(folder, first), end; !first && entry != end; entry.increment(first)) {
    const fs::path name = entry->path().filename();
    if (name != install_folder::kRemovalMarkName && name != install_folder::kOwnedMarkName)
      entries.push_back(entry->path());
  }
  entries.push_back(folder / install_folder::kOwnedMarkName);
  for (const fs::path& entry : entries) {
    std::error_code error;
    fs::remove_all(entry, error);
    if (error && !first) first = error;
  }
  if (!first) unmark_removal(folder);
  return first;
}

// The folder held entries before the first install: the user's files, which must stay. Only the server can
// tell which files the game has, so without its list nothing is deleted and the game stays installed, to be
// uninstalled again once the server answers. Names inside another game's installation are left to it.
Removal remove_installed_files(const fs::path& folder, const std::string& game_id, const std::string& version,
                               const std::vector<fs::path>& others_inside) {
  const auto state = PellumData::read(folder);
  if (state && state->game_id != game_id) {
    const std::string why =
        fmt::format("leaving {} as it is: it holds another game (ID {})", path_text(folder), state->game_id);
    logger.warn("{}", why);
    return {true, why};
  }
  const auto names = installed_files(game_id, version, state ? &*state : nullptr);
  if (!names) {
    return kept(fmt::format(
        "cannot uninstall game ID {}: without the server's list of the files of version {}, the game's files "
        "in {} cannot be told from the user's, so nothing is deleted; uninstall it again once the server can "
        "be reached: {}",
        game_id, version, path_text(folder), names.error()));
  }
  std::unordered_set<std::string> own = *names;
  std::erase_if(own, [&](const std::string& name) {
    return std::ranges::any_of(others_inside,
                               [&](const fs::path& other) { return path_contains(other, folder / name); });
  });
  if (auto refused = mark_removal(folder)) return *refused;
  install_folder::remove_written_files(folder, own);
  unmark_removal(folder);

  constexpr std::size_t kNamed = 20;
  const auto left = install_folder::list_files_recursive(folder);
  if (!left) return {};
  for (std::size_t at = 0; at < std::min(left->size(), kNamed); ++at)
    logger.info("kept {}", path_text((*left)[at].path()));
  if (left->size() > kNamed)
    logger.info("kept {} more files in {}", left->size() - kNamed, path_text(folder));
  return {};
}

// `version` is the one that the stored status names. A folder that cannot be deleted, wholly or partly,
// counts as gone; a folder that is gone already needs no word to the user. A folder that holds another game's
// installation, or lies in one, loses only the game's own files, whoever made it.
Removal remove_folder(const fs::path& folder, const std::string& game_id, const std::string& version,
                      const std::vector<NearbyInstallation>& near) {
  std::error_code error;
  std::vector<fs::path> others_inside;
  for (const NearbyInstallation& other : near) {
    if (other.inside) others_inside.push_back(other.folder);
  }
  if (fs::is_directory(fs::symlink_status(folder, error))) {
    if (!near.empty() || !install_folder::is_owned_folder(folder))
      return remove_installed_files(folder, game_id, version, others_inside);
    if (auto refused = mark_removal(folder)) return *refused;
    error = remove_owned_folder(folder);
  } else if (fs::remove_all(folder, error) == 0 && !error) {
    // remove_all deletes a symbolic link, never what it points to.
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (!error) return {};
  const std::string why = common::IoError::from(error).message;
  logger.error("{}", why);
  return {true, error == std::errc::no_such_file_or_directory ? "" : why};
}

// The stored status is as it was; the UI learns it again.
void keep_installation(const AppHandle& app, const DownloadableMetadata& meta) {
  const auto db = borrow_data_mut();
  db->applications.transientStatuses.erase(meta);
  announce_game(app, db->applications, meta.id);
}

// `left`: why the folder is left as it is, when it is not removed at all.
void complete_uninstall(const AppHandle& app, const std::optional<fs::path>& folder, const std::string& left,
                        const std::string& version, const DownloadableMetadata& meta,
                        const std::vector<NearbyInstallation>& near) {
  const Removal removal = folder ? remove_folder(*folder, meta.id, version, near) : Removal{true, left};
  // The log is not where a user looks.
  if (!removal.why.empty()) client::events::Table::emit_or_fatal<"uninstall_error">(app, removal.why);
  if (!removal.gone) return keep_installation(app, meta);
  forget_installation(app, meta);
  logger.debug("uninstalled game id {}", meta.id);
}

}  // namespace

void forget_installation(const AppHandle& app, const DownloadableMetadata& meta) {
  const auto db = borrow_data_mut();
  db->applications.transientStatuses.erase(meta);
  db->applications.installedGameVersion.erase(meta.id);
  db->applications.gameStatuses[meta.id] = database::stored::Remote{};
  announce_game(app, db->applications, meta.id);
  emit_library_update(app);
}

void finish_interrupted_uninstalls(const AppHandle& app) {
  std::vector<DownloadableMetadata> interrupted;
  {
    const auto db = borrow_data_mut();
    DatabaseApplications& applications = db->applications;
    for (auto& [game_id, status] : applications.gameStatuses) {
      auto* installed = std::get_if<database::stored::Installed>(&status);
      const auto meta = applications.installedGameVersion.find(game_id);
      std::error_code ignored;
      if (!installed || meta == applications.installedGameVersion.end() ||
          !fs::exists(fs::path(installed->install_dir) / install_folder::kRemovalMarkName, ignored))
        continue;
      // Until the removal ends, the game may miss any of its files: offered for repair, never for launch.
      if (installed->is_complete()) {
        const auto state = PellumData::read(installed->install_dir);
        installed->install_type = database::install_type::PartiallyInstalled{
            state && state->game_id == game_id ? state->configuration : database::UserConfiguration()};
      }
      interrupted.push_back(meta->second);
    }
  }
  for (const DownloadableMetadata& meta : interrupted) {
    logger.warn("the uninstall of game ID {} was cut short; finishing it", meta.id);
    static_cast<void>(start_uninstall(meta, app));  // No transient status yet: it starts.
  }
}

std::string LibraryError::to_string() const {
  switch (kind) {
    case MetaNotFound:
      return fmt::format("Could not locate any installed version of game ID {} in the database", game_id);
    case Busy:
      return fmt::format("Cannot uninstall game ID {} while it is queued, downloading, updating or running",
                         game_id);
  }
  std::unreachable();
}

std::expected<void, LibraryError> start_uninstall(const DownloadableMetadata& meta, const AppHandle& app) {
  logger.debug("triggered uninstall for agent");
  std::optional<fs::path> folder;
  std::string version, left;
  std::vector<NearbyInstallation> near;
  {
    const auto db = borrow_data_mut();
    DatabaseApplications& applications = db->applications;
    if (const auto busy = applications.transientStatuses.find(meta);
        busy != applications.transientStatuses.end()) {
      if (std::holds_alternative<database::transient::Uninstalling>(busy->second)) return {};
      return std::unexpected(LibraryError{LibraryError::Busy, meta.id});
    }
    // Checked before the game is marked: nothing would ever clear the mark.
    const auto* installation = find_installation(applications, meta.id);
    if (!installation) {
      logger.warn("{}", applications.gameStatuses.contains(meta.id)
                            ? "invalid previous state for uninstall, failing silently."
                            : "uninstall job doesn't have previous state, failing silently");
      return {};
    }
    folder = removable_folder(installation->install_dir, applications.installDirs);
    version = installation->version_id;
    if (folder) near = installations_near(applications, meta.id, *folder);
    // Its install directory may have been taken off the list; the game can still go.
    if (!folder) {
      left = fmt::format("leaving {} as it is: it is not a game folder inside an install directory",
                         installation->install_dir);
      logger.warn("{}", left);
    }

    set_transient_status(applications.transientStatuses, meta, database::transient::Uninstalling{});
    announce_game(app, applications, meta.id);
  }
  common::spawn_thread([app, folder, left, version, meta, near = std::move(near)] {
    complete_uninstall(app, folder, left, version, meta, near);
  });
  return {};
}

}  // namespace games::library
