#include "src/commands/install_dirs.h"

#include "common/files.h"
#include "common/text.h"
#include "common/try.h"
#include "database/interface.h"
#include "games/library.h"
#include "games/scan.h"

namespace pellum_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using games::library::LibraryError;

std::unexpected<std::string> io_failure(std::error_code failure) {
  return std::unexpected(common::IoError::from(failure).message);
}

std::vector<std::string_view> components(const fs::path& path) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = path.native(); !rest.empty();) {
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, end);
    if (end == 0 && parts.empty()) parts.push_back("/");
    if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return parts;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

Reply add_download_dir(const AppHandle&, std::string new_dir, bool allow_non_empty) {
  const fs::path folder = std::move(new_dir);

  std::error_code failure;
  static_cast<void>(fs::status(folder, failure));
  if (failure) {
    if (fs::create_directories(folder, failure); failure) return io_failure(failure);
  } else {
    const fs::directory_iterator entries(folder, failure);
    if (failure) return io_failure(failure);
    if (!allow_non_empty && entries != fs::directory_iterator()) {
      return std::unexpected("Selected directory cannot contain any existing files");
    }
  }
  {
    const auto db = borrow_data_mut();
    auto& folders = db->applications.installDirs;
    if (std::ranges::any_of(folders, [&](const fs::path& listed) { return same_path(listed, folder); })) {
      return std::unexpected("Selected directory already exists in database");
    }
    folders.push_back(folder);
  }
  games::scan::scan_install_dirs();
  return "null";
}

Reply fetch_download_dir_stats(const AppHandle&) {
  const std::vector<fs::path> folders = borrow_data()->applications.installDirs;
  std::vector<std::string> texts;
  for (const fs::path& folder : folders) {
    if (!common::is_utf8(folder.native())) return std::unexpected("path contains invalid UTF-8 characters");
    texts.push_back(folder.native());
  }
  return common::json::write(texts);
}

Reply delete_download_dir(const AppHandle&, std::uint64_t index) {
  const auto db = borrow_data_mut();
  auto& folders = db->applications.installDirs;
  if (index >= folders.size()) {
    return std::unexpected(fmt::format("There is no install directory at position {}", index));
  }
  folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(index));
  return "null";
}

Reply update_game_configuration(const AppHandle&, std::string game_id, database::UserConfiguration options) {
  const auto db = borrow_data_mut();
  const auto installed = db->applications.installedGameVersion.find(game_id);
  if (installed == db->applications.installedGameVersion.end()) {
    return std::unexpected(LibraryError{LibraryError::MetaNotFound, game_id}.to_string());
  }
  const auto version = db->applications.gameVersions.find(installed->second.version);
  if (version == db->applications.gameVersions.end()) {
    return std::unexpected(fmt::format("The installed version {} of game {} has no record in the database",
                                       installed->second.version, game_id));
  }
  version->second.user_configuration = options;
  return "null";
}

Reply fetch_game_status(const AppHandle&, std::string game_id) {
  const auto db = borrow_data();
  return common::json::write(games::library::get_game_status(db->applications, game_id));
}

}  // namespace pellum_app_lib::commands
