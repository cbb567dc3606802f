#pragma once

#include "src/commands/command.h"

namespace pellum_app_lib::commands {

// gameId, versionId, targetPlatform, installDir (a position in installDirs), enableUpdates
Async<Reply> download_game(AppHandle app, std::string arguments);
// gameId
Async<Reply> resume_download(AppHandle app, std::string arguments);

}  // namespace pellum_app_lib::commands
