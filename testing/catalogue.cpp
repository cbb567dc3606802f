#include "testing/catalogue.h"

#include <fmt/core.h>

#include "common/json_writer.h"
#include "database/interface.h"

namespace fakes {
namespace {

template <class T>
Reply json_reply(const T& value) {
  return {200, common::json::write(value), {{"Content-Type", "application/json"}}};
}

}  // namespace

games::Game sample_game(const std::string& id, const std::string& type) {
  return {id,        type, "Name of " + id,   "Short", "Long", "icon", "banner", "cover",
          {"image"}, {},   "Folder of " + id, {{60}}};
}

std::vector<games::Game> sample_library(std::size_t size) {
  std::vector<games::Game> library;
  for (std::size_t i = 0; i < size; ++i) {
    const auto id = [i](int kind) { return fmt::format("{:08x}-5f1c-4b7e-9a30-{:012x}", i, kind); };
    games::Game& game = library.emplace_back(sample_game(id(0)));
    game.mShortDescription = "A short tale of tombs, traps and a very long way home.";
    while (game.mDescription.size() < 200 + i % 1500)
      game.mDescription += "\nRun, climb and **explore** the ruins. ";
    game.mIconObjectId = id(1);
    game.mBannerObjectId = id(2);
    game.mCoverObjectId = id(3);
    game.mImageLibraryObjectIds = {id(4), id(5), id(6)};
    game.mImageCarouselObjectIds = {id(4), id(5)};
    game.playtime = {{static_cast<std::int32_t>(i * 97)}};
  }
  return library;
}

games::Collection sample_collection(const std::vector<games::Game>& games) {
  games::Collection collection{"c1", "Favourites", true, "u1"};
  for (const games::Game& game : games) collection.entries.push_back({collection.id, game.id, game});
  return collection;
}

void serve_library(PellumServer& server, const std::vector<games::Game>& library,
                   const std::vector<games::Collection>& collections) {
  for (const games::Game& game : library) server.api("GET", "game/" + game.id, json_reply(game));
  server.api("GET", "user/library", json_reply(library));
  server.api("GET", "collection", json_reply(collections));
  server.api("POST", "playtime/*", Reply{204});
}

void serve_version_options(PellumServer& server, const std::string& game_id,
                           const std::vector<std::pair<std::string, database::Platform>>& versions) {
  std::vector<games::VersionDownloadOption> options;
  for (const auto& [id, platform] : versions)
    options.push_back({game_id, id, std::nullopt, "path", platform, {2, 1}});
  server.api("GET", "game/" + game_id + "/versions", json_reply(options));
}

void serve_version(PellumServer& server, const database::GameVersion& version) {
  server.api("GET", "game/" + version.game_id + "/version/" + version.version_id, json_reply(version));
}

void serve_depots(PellumServer& server, const std::vector<std::string>& endpoints) {
  std::vector<std::map<std::string, std::string>> depots;
  for (const std::string& endpoint : endpoints) depots.push_back({{"endpoint", endpoint}});
  server.api("GET", "depots", json_reply(depots));
}

void serve_download(PellumServer& server, const PackedVersion& version) {
  server.api("GET", "game/manifest", Reply{200, version.manifest_answer()});
  serve_version(server, {version.game_id, version.version});
}

void store_installed_game(const std::string& game_id, const std::string& version_id,
                          const std::filesystem::path& folder, database::InstalledGameType type) {
  const auto db = database::interface::borrow_data_mut();
  db->applications.gameStatuses[game_id] = database::stored::Installed{std::move(type), version_id, folder};
  db->applications.installedGameVersion[game_id] = {game_id, version_id};
  db->applications.gameVersions[version_id] = {game_id, version_id};
}

void install_process_manager(database::Platform host) {
  // No umu launcher, so only the host's own games can be launched.
  process::install_process_manager(framework::AppBuilder().build(nullptr),
                                   {host,
                                    {},
                                    std::make_shared<client::compat::CompatEnvironment>(
                                        client::compat::CompatOptions{host == database::Platform::Linux})});
}

}  // namespace fakes
