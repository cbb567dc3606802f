#pragma once

#include "src/commands/command.h"

// The settings, the start-at-login entry, the debug page's system data, and opening files.
namespace pellum_app_lib::commands {

Reply fetch_settings(const AppHandle& app, std::string_view arguments);
Reply update_settings(const AppHandle& app, std::string_view arguments);   // newSettings (any JSON value)
Reply toggle_autostart(const AppHandle& app, std::string_view arguments);  // enabled
Reply get_autostart_enabled(const AppHandle& app, std::string_view arguments);
Reply fetch_system_data(const AppHandle& app, std::string_view arguments);
Reply open_fs(const AppHandle& app, std::string_view arguments);  // path

}  // namespace pellum_app_lib::commands
