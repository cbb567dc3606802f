#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/schema.h"

// The stored records. The field names below are the database file's, the server's and the UI's alike.
namespace database {

namespace fs = std::filesystem;
using common::schema::defaulted;
using common::schema::enumeration;
using common::schema::field;
using common::schema::record;

enum class Platform { Windows, Linux, macOS };
constexpr auto describe(Platform) { return enumeration("Platform", "Windows", "Linux", "macOS"); }

struct UserConfiguration {
  std::string launch_template = "{}";
  std::optional<std::string> override_proton_path;
  std::optional<std::string> override_handler;
  bool enable_updates = false;

  bool operator==(const UserConfiguration&) const = default;
  static constexpr auto describe() {
    using T = UserConfiguration;
    return record("UserConfiguration", field("launchTemplate", &T::launch_template),
                  field("overrideProtonPath", &T::override_proton_path),
                  field("overrideHandler", &T::override_handler), field("enableUpdates", &T::enable_updates));
  }
};

struct LaunchConfigurationEmulator {
  std::string launch_id;
  std::string game_id;
  std::string version_id;

  bool operator==(const LaunchConfigurationEmulator&) const = default;
  static constexpr auto describe() {
    using T = LaunchConfigurationEmulator;
    return record("LaunchConfigurationEmulator", field("launchId", &T::launch_id),
                  field("gameId", &T::game_id), field("versionId", &T::version_id));
  }
};

struct LaunchConfiguration {
  std::string launch_id;
  std::string name;
  std::string command;
  Platform platform = Platform::Windows;
  std::optional<std::string> umu_id_override;
  std::optional<LaunchConfigurationEmulator> emulator;

  bool operator==(const LaunchConfiguration&) const = default;
  static constexpr auto describe() {
    using T = LaunchConfiguration;
    return record("LaunchConfiguration", field("launchId", &T::launch_id), field("name", &T::name),
                  field("command", &T::command), field("platform", &T::platform),
                  field("umuIdOverride", &T::umu_id_override), field("emulator", &T::emulator));
  }
};

struct SetupConfiguration {
  std::string command;
  Platform platform = Platform::Windows;

  bool operator==(const SetupConfiguration&) const = default;
  static constexpr auto describe() {
    using T = SetupConfiguration;
    return record("SetupConfiguration", field("command", &T::command), field("platform", &T::platform));
  }
};

struct GameVersion {
  std::string game_id;
  std::string version_id;
  std::optional<std::string> display_name;
  std::string version_path;
  bool only_setup = false;
  std::uint64_t version_index = 0;
  bool delta = false;
  UserConfiguration user_configuration;
  std::vector<LaunchConfiguration> launches;
  std::vector<SetupConfiguration> setups;

  bool operator==(const GameVersion&) const = default;
  static constexpr auto describe() {
    using T = GameVersion;
    return record("GameVersion", field("gameId", &T::game_id), field("versionId", &T::version_id),
                  field("displayName", &T::display_name), field("versionPath", &T::version_path),
                  field("onlySetup", &T::only_setup), field("versionIndex", &T::version_index),
                  field("delta", &T::delta), defaulted("userConfiguration", &T::user_configuration),
                  field("launches", &T::launches), field("setups", &T::setups));
  }
};

namespace install_type {

struct SetupRequired {
  bool operator==(const SetupRequired&) const = default;
  static constexpr auto describe() { return record("SetupRequired"); }
};

struct Installed {
  bool operator==(const Installed&) const = default;
  static constexpr auto describe() { return record("Installed"); }
};

struct PartiallyInstalled {
  UserConfiguration configuration;  // In memory only.

  bool operator==(const PartiallyInstalled&) const = default;
  static constexpr auto describe() { return record("PartiallyInstalled"); }
};

using InstalledGameType = std::variant<SetupRequired, Installed, PartiallyInstalled>;
constexpr std::string_view union_name(const InstalledGameType&) { return "InstalledGameType"; }

}  // namespace install_type
using install_type::InstalledGameType;

namespace stored {

struct Remote {
  bool operator==(const Remote&) const = default;
  static constexpr auto describe() { return record("Remote"); }
};

struct Installed {
  InstalledGameType install_type;
  std::string version_id;
  std::string install_dir;
  bool update_available = false;

  // All of the version's files are in place.
  bool is_complete() const { return !std::holds_alternative<install_type::PartiallyInstalled>(install_type); }

  bool operator==(const Installed&) const = default;
  static constexpr auto describe() {
    using T = Installed;
    return record("Installed", field("install_type", &T::install_type), field("version_id", &T::version_id),
                  field("install_dir", &T::install_dir), field("update_available", &T::update_available));
  }
};

using GameDownloadStatus = std::variant<Remote, Installed>;
constexpr std::string_view union_name(const GameDownloadStatus&) { return "GameDownloadStatus"; }

}  // namespace stored
using stored::GameDownloadStatus;

namespace transient {

struct Queued {
  std::string version_id;
  static constexpr auto describe() { return record("Queued", field("version_id", &Queued::version_id)); }
};

struct Downloading {
  std::string version_id;
  static constexpr auto describe() {
    return record("Downloading", field("version_id", &Downloading::version_id));
  }
};

struct Uninstalling {
  static constexpr auto describe() { return record("Uninstalling"); }
};

struct Updating {
  std::string version_id;
  static constexpr auto describe() { return record("Updating", field("version_id", &Updating::version_id)); }
};

struct Validating {
  std::string version_id;
  static constexpr auto describe() {
    return record("Validating", field("version_id", &Validating::version_id));
  }
};

struct Running {
  static constexpr auto describe() { return record("Running"); }
};

using TransientGameStatus = std::variant<Queued, Downloading, Uninstalling, Updating, Validating, Running>;
constexpr std::string_view union_name(const TransientGameStatus&) { return "TransientGameStatus"; }

}  // namespace transient
using transient::TransientGameStatus;

enum class DownloadType { Game, Tool, Dlc, Mod };
constexpr auto describe(DownloadType) { return enumeration("DownloadType", "Game", "Tool", "Dlc", "Mod"); }

// The identity of a download. Values that differ only in version or platform are one key.
struct DownloadableMetadata {
  std::string id;
  std::string version;
  Platform target_platform = Platform::Windows;
  DownloadType download_type = DownloadType::Game;

  bool operator==(const DownloadableMetadata& other) const {
    return id == other.id && download_type == other.download_type;
  }
  std::size_t hash() const;
  std::string debug() const;

  struct Hash {
    std::size_t operator()(const DownloadableMetadata& meta) const { return meta.hash(); }
  };

  static constexpr auto describe() {
    using T = DownloadableMetadata;
    return record("DownloadableMetadata", field("id", &T::id), field("version", &T::version),
                  field("targetPlatform", &T::target_platform), field("downloadType", &T::download_type));
  }
};

using TransientStatuses =
    std::unordered_map<DownloadableMetadata, TransientGameStatus, DownloadableMetadata::Hash>;

// Returns the status that was replaced. An existing entry keeps the key it was first inserted with.
std::optional<TransientGameStatus> set_transient_status(TransientStatuses& statuses, DownloadableMetadata key,
                                                        TransientGameStatus status);

struct DatabaseApplications {
  std::vector<fs::path> installDirs;
  std::map<std::string, GameDownloadStatus> gameStatuses;            // By game id.
  std::map<std::string, GameVersion> gameVersions;                   // By version id.
  std::map<std::string, DownloadableMetadata> installedGameVersion;  // By game id.
  std::vector<std::string> additionalProtonPaths;
  std::optional<std::string> defaultProtonPath;
  TransientStatuses transientStatuses;  // In memory only.

  static constexpr auto describe() {
    using T = DatabaseApplications;
    return record("DatabaseApplications", field("installDirs", &T::installDirs),
                  field("gameStatuses", &T::gameStatuses), field("gameVersions", &T::gameVersions),
                  field("installedGameVersion", &T::installedGameVersion),
                  field("additionalProtonPaths", &T::additionalProtonPaths),
                  field("defaultProtonPath", &T::defaultProtonPath));
  }
};

struct Settings {
  bool autostart = false;
  std::uint64_t maxDownloadThreads = 4;
  bool forceOffline = false;

  static constexpr auto describe() {
    using T = Settings;
    return record("Settings", field("autostart", &T::autostart),
                  field("maxDownloadThreads", &T::maxDownloadThreads),
                  field("forceOffline", &T::forceOffline));
  }
};

struct DatabaseAuth {
  std::string private_key;  // PEM.
  std::string cert;
  std::string client_id;
  std::optional<std::string> web_token;

  static constexpr auto describe() {
    using T = DatabaseAuth;
    return record("DatabaseAuth", field("private", &T::private_key), field("cert", &T::cert),
                  field("client_id", &T::client_id), field("web_token", &T::web_token));
  }
};

struct Database {
  Settings settings;
  std::optional<DatabaseAuth> auth;
  std::string base_url;
  DatabaseApplications applications;
  fs::path cache_dir;
  std::optional<fs::path> old_database_path;  // In memory only: where a recovery put the unreadable file.

  static Database fresh(fs::path games_dir, std::optional<fs::path> old_database_path, fs::path cache_dir);

  static constexpr auto describe() {
    using T = Database;
    return record("Database", defaulted("settings", &T::settings), field("auth", &T::auth),
                  field("base_url", &T::base_url), field("applications", &T::applications),
                  field("cache_dir", &T::cache_dir));
  }
};

}  // namespace database
