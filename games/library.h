#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/events.h"
#include "database/models.h"
#include "framework/app.h"
#include "games/game.h"
#include "remote/error.h"

namespace games::library {

using database::DatabaseApplications;
using database::DownloadableMetadata;
using database::GameVersion;
using database::UserConfiguration;
using framework::AppHandle;

// Stored and transient status. While there is a transient one, the stored half is empty.
using client::events::GameStatus;

// These work under the caller's database borrow; sending an event takes no database lock.

GameStatus get_game_status(const DatabaseApplications& applications, const std::string& game_id);
// The stored status, if it is Installed with any install type.
const database::stored::Installed* find_installation(const DatabaseApplications& applications,
                                                     const std::string& game_id);
// Installed with all its files.
bool is_fully_installed(const DatabaseApplications& applications, const std::string& game_id);
std::optional<GameVersion> installed_version_record(const DatabaseApplications& applications,
                                                    const std::string& game_id);

struct NearbyInstallation {
  std::string game_id;
  std::filesystem::path folder;  // With every link resolved, as `folder` below.
  bool inside;                   // Inside the folder, or else around it or the folder itself.
};
// The installations of other games whose folders lie inside `folder` or around it, links followed: each
// game's files are its own, and neither a download nor an uninstall of one may touch another's.
std::vector<NearbyInstallation> installations_near(const DatabaseApplications& applications,
                                                   const std::string& game_id,
                                                   const std::filesystem::path& folder);

// "update_game/<game id>". A byte of the id other than a letter, a digit, "-", "/" or "_" is written as ":"
// and two upper-case hexadecimal digits, ":" itself included; the UI must listen under the same rule. The
// payload carries the id as it is.
std::string game_update_event_name(const std::string& game_id);

// A fully installed game must come with its version record.
void push_game_update(const AppHandle& app, const std::string& game_id, std::optional<GameVersion> version,
                      GameStatus status);
// push_game_update with what is stored for the game now.
void announce_game(const AppHandle& app, const DatabaseApplications& applications,
                   const std::string& game_id);
void emit_library_update(const AppHandle& app);

// Records an unfinished installation. Without an application handle no event is sent.
void set_partially_installed(DatabaseApplications& applications, const DownloadableMetadata& meta,
                             std::string install_dir, const AppHandle* app, UserConfiguration configuration);

// The rest take their own borrows; the caller must hold none.

struct LibraryError {
  enum Kind { MetaNotFound, Busy };

  Kind kind;
  std::string game_id;

  std::string to_string() const;
};

// Marks the game as uninstalling and removes its folder on a thread of its own; events tell the UI the rest.
// A folder that is not a game's own inside an install directory is left as it is. A refusal changes nothing.
std::expected<void, LibraryError> start_uninstall(const DownloadableMetadata& meta, const AppHandle& app);
// At start: the games whose removal was cut short need repair, and their removal is made again.
void finish_interrupted_uninstalls(const AppHandle& app);

// Sets the game back to Remote and tells the UI.
void forget_installation(const AppHandle& app, const DownloadableMetadata& meta);

// Turns a finished download into an installed game. A failure changes nothing.
common::Async<remote::Result<>> on_game_complete(const DownloadableMetadata& meta, std::string install_dir,
                                                 const UserConfiguration& configuration,
                                                 const AppHandle& app);

common::Async<remote::Result<>> report_playtime(std::string game_id, std::uint64_t seconds);

// The cached library with only its installed games, for a client that answers from local data alone.
remote::Result<FetchLibraryResponse> fetch_library_offline();

// Gives each listed game a stored status and a cache entry. Returns the installed games that no list names.
remote::Result<std::vector<std::string>> register_listed_games(const FetchLibraryResponse& answer);

}  // namespace games::library
