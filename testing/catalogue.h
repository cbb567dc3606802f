#pragma once

#include <set>
#include <string>
#include <vector>

#include "games/game.h"
#include "process/process_manager.h"
#include "testing/content_packer.h"
#include "testing/depot.h"
#include "testing/pellum_server.h"

// Games for the fake server to offer, and the endpoints through which it does.
namespace fakes {

games::Game sample_game(const std::string& id, const std::string& type = "Game");
// Games with ids and texts of the sizes that a real server sends.
std::vector<games::Game> sample_library(std::size_t size);
games::Collection sample_collection(const std::vector<games::Game>& games);

// One game's record, as the server answers for a game that no list of the user's need name.
void serve_game(PellumServer& server, const games::Game& game);
// The library, the collections, each game of the library, and play time for any game.
void serve_library(PellumServer& server, const std::vector<games::Game>& library,
                   const std::vector<games::Collection>& collections = {});
// An option of the packed version as it is, its sizes included; its path is the version id unless given.
games::VersionDownloadOption version_option(const PackedVersion& version, database::Platform platform,
                                            std::optional<std::string> display_name = std::nullopt,
                                            std::optional<std::string> path = std::nullopt);
// The size of the packed version, as an option's required content gives it.
games::GameSize size_of(const PackedVersion& version);
// Answers the game's version options with these, in this order, from now on.
void serve_version_options(PellumServer& server, const std::string& game_id,
                           const std::vector<games::VersionDownloadOption>& options);
// Options without content behind them: each has the path "path" and a size of 2 bytes.
void serve_version_options(PellumServer& server, const std::string& game_id,
                           const std::vector<std::pair<std::string, database::Platform>>& versions);
// The server's answer with the version record, and the route that gives it.
Reply version_reply(const database::GameVersion& version);
void serve_version(PellumServer& server, const database::GameVersion& version);
void serve_depots(PellumServer& server, const std::vector<std::string>& endpoints);
// The manifest and the version record. The manifest replaces any served before.
void serve_download(PellumServer& server, const PackedVersion& version);

// Version "v1" of the game "g" in six chunks of 1000 bytes, made from files in `source`, on the server and
// the depot.
void serve_six_chunk_game(PellumServer& server, Depot& depot, const std::filesystem::path& source);
// The chunks that the installation state file in `folder` records as done; nothing without one.
std::optional<std::set<std::string>> finished_chunks(const std::filesystem::path& folder);

// Stores the game as installed, with a version record.
void store_installed_game(const std::string& game_id, const std::string& version_id,
                          const std::filesystem::path& folder,
                          database::InstalledGameType type = database::install_type::Installed{});

// Fills PROCESS_MANAGER with a real one for that host, which launches only the host's own games and logs
// them in the data root.
void install_process_manager(database::Platform host);

}  // namespace fakes
