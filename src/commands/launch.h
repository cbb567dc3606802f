#pragma once

#include <string>
#include <string_view>

#include "src/commands/command.h"

namespace pellum_app_lib::commands {

Async<Reply> launch_game(AppHandle app, std::string arguments);                // id, index
Reply kill_game(const AppHandle& app, std::string_view arguments);             // gameId
Reply get_launch_options(const AppHandle& app, std::string_view arguments);    // id
Reply get_process_handlers(const AppHandle& app, std::string_view arguments);  // id
Reply open_process_logs(const AppHandle& app, std::string_view arguments);     // gameId

}  // namespace pellum_app_lib::commands
