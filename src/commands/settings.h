#pragma once

#include <boost/json/value.hpp>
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

Reply fetch_settings(const AppHandle& app);
// Any JSON value: only an object's members change the settings.
Reply update_settings(const AppHandle& app, boost::json::value new_settings);
Reply toggle_autostart(const AppHandle& app, bool enabled);
Reply get_autostart_enabled(const AppHandle& app);
Reply fetch_system_data(const AppHandle& app);
Reply open_fs(const AppHandle& app, std::string path);

}  // namespace pellum_app_lib::commands
