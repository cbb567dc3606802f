#pragma once

#include "src/commands/command.h"

// The install folders, and the stored state of one game.
namespace pellum_app_lib::commands {

Reply add_download_dir(const AppHandle& app, std::string_view arguments);  // newDir, allowNonEmpty
Reply fetch_download_dir_stats(const AppHandle& app, std::string_view arguments);
Reply delete_download_dir(const AppHandle& app, std::string_view arguments);        // index
Reply update_game_configuration(const AppHandle& app, std::string_view arguments);  // gameId, options
Reply fetch_game_status(const AppHandle& app, std::string_view arguments);          // id

// Equal as paths: separators repeated or at the end, and "." inside, make no difference; letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pellum_app_lib::commands
