#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "database/models.h"
#include "src/commands/command.h"

// The install folders, and the stored state of one game.
namespace pellum_app_lib::commands {

Reply add_download_dir(const AppHandle& app, std::string new_dir, bool allow_non_empty);
Reply fetch_download_dir_stats(const AppHandle& app);
Reply delete_download_dir(const AppHandle& app, std::uint64_t index);
Reply update_game_configuration(const AppHandle& app, std::string game_id,
                                database::UserConfiguration options);
Reply fetch_game_status(const AppHandle& app, std::string game_id);

// Equal as paths: separators repeated or at the end, and "." inside, make no difference; letter case does.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pellum_app_lib::commands
