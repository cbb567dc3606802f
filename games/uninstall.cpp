#include "common/files.h"
#include "common/log.h"
#include "common/runtime.h"
#include "database/interface.h"
#include "games/library.h"
#include "platform/host.h"

namespace games::library {
namespace {

namespace fs = std::filesystem;
using common::path_contains;
using database::interface::borrow_data_mut;

constexpr common::Logger logger{"games::library"};

// Every link followed; what does not exist is taken as written.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  const fs::path real = fs::weakly_canonical(path, error);
  if (error || !path.is_absolute()) return std::nullopt;
  return real.has_filename() ? real : real.parent_path();
}

// The resolved folder, if it lies inside an install folder and holds neither one of those nor the home
// folder.
std::optional<fs::path> removable_folder(const fs::path& stored, const std::vector<fs::path>& install_dirs) {
  const auto folder = resolved(stored);
  if (!folder) return std::nullopt;
  const auto home = resolved(platform::home_dir().value_or(""));
  if (home && path_contains(*folder, *home)) return std::nullopt;

  bool inside = false;
  for (const fs::path& install_dir : install_dirs) {
    const auto root = resolved(install_dir);
    if (root && path_contains(*folder, *root)) return std::nullopt;
    inside = inside || (root && path_contains(*root, *folder));
  }
  return inside ? folder : std::nullopt;
}

void complete_uninstall(const AppHandle& app, const fs::path& folder, const DownloadableMetadata& meta) {
  // remove_all deletes a symbolic link, never what it points to.
  std::error_code error;
  if (fs::remove_all(folder, error) == 0 && !error)
    error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error) logger.error("{}", common::IoError::from(error).message);

  const auto db = borrow_data_mut();
  db->applications.transientStatuses.erase(meta);
  db->applications.installedGameVersion.erase(meta.id);
  db->applications.gameStatuses[meta.id] = database::stored::Remote{};
  announce_game(app, db->applications, meta.id);
  logger.debug("uninstalled game id {}", meta.id);
  emit_library_update(app);
}

}  // namespace

std::string LibraryError::to_string() const {
  switch (kind) {
    case MetaNotFound:
      return fmt::format("Could not locate any installed version of game ID {} in the database", game_id);
    case Busy:
      return fmt::format("Cannot uninstall game ID {} while it is queued, downloading, updating or running",
                         game_id);
    case UnsafeFolder:
      return fmt::format(
          "Refusing to uninstall game ID {}: {} is not a game folder inside an install directory", game_id,
          folder);
  }
  std::unreachable();
}

std::expected<void, LibraryError> start_uninstall(const DownloadableMetadata& meta, const AppHandle& app) {
  logger.debug("triggered uninstall for agent");
  std::optional<fs::path> folder;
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
    if (!folder)
      return std::unexpected(LibraryError{LibraryError::UnsafeFolder, meta.id, installation->install_dir});

    set_transient_status(applications.transientStatuses, meta, database::transient::Uninstalling{});
    announce_game(app, applications, meta.id);
  }
  common::spawn_thread([app, folder = *folder, meta] { complete_uninstall(app, folder, meta); });
  return {};
}

}  // namespace games::library
