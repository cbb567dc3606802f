#pragma once

#include <optional>
#include <string>

#include "common/schema.h"
#include "src/commands/command.h"

// The settings, the start-at-login entry, the debug page's system data, and opening files.
namespace pellum_app_lib::commands {

// fetch_system_data's answer.
struct SystemData {
  std::optional<std::string> clientId;  // None before the first sign-in.
  std::string baseUrl;
  std::string dataDir;
  std::string logLevel;

  static constexpr auto describe() {
    using T = SystemData;
    using common::schema::field;
    return common::schema::record("SystemData", field("clientId", &T::clientId),
                                  field("baseUrl", &T::baseUrl), field("dataDir", &T::dataDir),
                                  field("logLevel", &T::logLevel));
  }
};

Reply fetch_settings(const AppHandle& app, std::string_view arguments);
Reply update_settings(const AppHandle& app, std::string_view arguments);   // newSettings (any JSON value)
Reply toggle_autostart(const AppHandle& app, std::string_view arguments);  // enabled
Reply get_autostart_enabled(const AppHandle& app, std::string_view arguments);
Reply fetch_system_data(const AppHandle& app, std::string_view arguments);
Reply open_fs(const AppHandle& app, std::string_view arguments);  // path

}  // namespace pellum_app_lib::commands
