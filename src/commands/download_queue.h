#pragma once

#include "src/commands/command.h"

namespace pellum_app_lib::commands {

Async<Reply> cancel_game(AppHandle app, std::string arguments);  // meta
Async<Reply> pause_downloads(AppHandle app, std::string arguments);
Async<Reply> resume_downloads(AppHandle app, std::string arguments);
Async<Reply> move_download_in_queue(AppHandle app, std::string arguments);  // oldIndex, newIndex

}  // namespace pellum_app_lib::commands
