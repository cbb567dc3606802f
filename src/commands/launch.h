/*
 * Declares the commands around a game's process; only the launch is a coroutine, while the others
 * have their answer when they return.
 */
#pragma once

#include <string>
#include <string_view>

#include "src/commands/command.h"

namespace pellum_app_lib::commands {

Async<Reply> launch_game(AppHandle app, std::string id, std::uint64_t index);
Reply kill_game(const AppHandle& app, std::string game_id);
Reply get_launch_options(const AppHandle& app, std::string game_id);
Reply get_process_handlers(const AppHandle& app, std::string game_id);
Reply open_process_logs(const AppHandle& app, std::string game_id);

}  // namespace pellum_app_lib::commands
