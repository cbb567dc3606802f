/*
 * Declares the two tasks that queue a game's download, one from fresh choices and one from a
 * recorded install.
 */
#pragma once

#include <cstdint>
#include <string>

#include "database/models.h"
#include "src/commands/command.h"

namespace pellum_app_lib::commands {

// `install_dir` is a position in installDirs.
Async<Reply> download_game(AppHandle app, std::string game_id, std::string version_id,
                           database::Platform target_platform, std::uint64_t install_dir,
                           bool enable_updates);
// Replies with an error unless the game has an unfinished installation.
Async<Reply> resume_download(AppHandle app, std::string game_id);

}  // namespace pellum_app_lib::commands
