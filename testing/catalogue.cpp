#include "testing/catalogue.h"

#include <fmt/core.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <memory>

#include "common/guarded.h"
#include "database/db.h"
#include "database/interface.h"
#include "games/downloads/pellum_data.h"
#include "testing/sandbox.h"

namespace fakes {
namespace {

namespace json = boost::json;

// The server's records, each written here with the server's key names.

json::value text_or_null(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

json::string platform_name(database::Platform platform) {
  switch (platform) {
    case database::Platform::Windows: return "Windows";
    case database::Platform::Linux: return "Linux";
    case database::Platform::macOS: return "macOS";
  }
  return "";
}

template <class T, class Write>
json::array array_of(const std::vector<T>& items, Write write) {
  json::array array;
  for (const T& item : items) array.push_back(write(item));
  return array;
}

json::array texts(const std::vector<std::string>& items) {
  return array_of(items, [](const std::string& text) { return json::value(text); });
}

json::object game_json(const games::Game& game) {
  return {{"id", game.id},
          {"type", game.type},
          {"mName", game.mName},
          {"mShortDescription", game.mShortDescription},
          {"mDescription", game.mDescription},
          {"mIconObjectId", game.mIconObjectId},
          {"mBannerObjectId", game.mBannerObjectId},
          {"mCoverObjectId", game.mCoverObjectId},
          {"mImageLibraryObjectIds", texts(game.mImageLibraryObjectIds)},
          {"mImageCarouselObjectIds", texts(game.mImageCarouselObjectIds)},
          {"libraryPath", game.libraryPath},
          {"playtime", array_of(game.playtime, [](const games::GamePlaytime& playtime) {
             return json::object{{"seconds", playtime.seconds}};
           })}};
}

json::object collection_json(const games::Collection& collection) {
  return {{"id", collection.id},
          {"name", collection.name},
          {"isDefault", collection.isDefault},
          {"userId", collection.userId},
          {"entries", array_of(collection.entries, [](const games::CollectionObject& entry) {
             return json::object{{"collectionId", entry.collectionId},
                                 {"gameId", entry.gameId},
                                 {"game", game_json(entry.game)}};
           })}};
}

json::object size_json(const games::GameSize& size) {
  return {{"installSize", size.installSize}, {"downloadSize", size.downloadSize}};
}

json::object option_json(const games::VersionDownloadOption& option) {
  return {{"gameId", option.gameId},
          {"versionId", option.versionId},
          {"displayName", text_or_null(option.displayName)},
          {"versionPath", option.versionPath},
          {"platform", platform_name(option.platform)},
          {"size", size_json(option.size)},
          {"requiredContent",
           array_of(option.requiredContent, [](const games::VersionDownloadOptionRequiredContent& content) {
             return json::object{{"gameId", content.gameId},
                                 {"versionId", content.versionId},
                                 {"name", content.name},
                                 {"iconObjectId", content.iconObjectId},
                                 {"shortDescription", content.shortDescription},
                                 {"size", size_json(content.size)}};
           })}};
}

json::object version_json(const database::GameVersion& version) {
  const database::UserConfiguration& configuration = version.user_configuration;
  return {{"gameId", version.game_id},
          {"versionId", version.version_id},
          {"displayName", text_or_null(version.display_name)},
          {"versionPath", version.version_path},
          {"onlySetup", version.only_setup},
          {"versionIndex", version.version_index},
          {"delta", version.delta},
          {"userConfiguration",
           {{"launchTemplate", configuration.launch_template},
            {"overrideProtonPath", text_or_null(configuration.override_proton_path)},
            {"overrideHandler", text_or_null(configuration.override_handler)},
            {"enableUpdates", configuration.enable_updates}}},
          {"launches", array_of(version.launches,
                                [](const database::LaunchConfiguration& launch) {
                                  json::value emulator = nullptr;
                                  if (launch.emulator) {
                                    emulator = json::object{{"launchId", launch.emulator->launch_id},
                                                            {"gameId", launch.emulator->game_id},
                                                            {"versionId", launch.emulator->version_id}};
                                  }
                                  return json::object{{"launchId", launch.launch_id},
                                                      {"name", launch.name},
                                                      {"command", launch.command},
                                                      {"platform", platform_name(launch.platform)},
                                                      {"umuIdOverride", text_or_null(launch.umu_id_override)},
                                                      {"emulator", std::move(emulator)}};
                                })},
          {"setups", array_of(version.setups, [](const database::SetupConfiguration& setup) {
             return json::object{{"command", setup.command}, {"platform", platform_name(setup.platform)}};
           })}};
}

Reply json_reply(const json::value& value) {
  return {200, json::serialize(value), {{"Content-Type", "application/json"}}};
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

void serve_game(PellumServer& server, const games::Game& game) {
  server.api("GET", "game/" + game.id, json_reply(game_json(game)));
}

void serve_library(PellumServer& server, const std::vector<games::Game>& library,
                   const std::vector<games::Collection>& collections) {
  for (const games::Game& game : library) serve_game(server, game);
  server.api("GET", "user/library", json_reply(array_of(library, game_json)));
  server.api("GET", "collection", json_reply(array_of(collections, collection_json)));
  server.api("POST", "playtime/*", Reply{204});
}

games::GameSize size_of(const PackedVersion& version) {
  return {version.information.installSize, version.information.downloadSize};
}

games::VersionDownloadOption version_option(const PackedVersion& version, database::Platform platform,
                                            std::optional<std::string> display_name,
                                            std::optional<std::string> path) {
  return {version.game_id, version.version, std::move(display_name), path.value_or(version.version),
          platform,        size_of(version)};
}

void serve_version_options(PellumServer& server, const std::string& game_id,
                           const std::vector<games::VersionDownloadOption>& options) {
  server.api("GET", "game/" + game_id + "/versions", json_reply(array_of(options, option_json)));
}

void serve_version_options(PellumServer& server, const std::string& game_id,
                           const std::vector<std::pair<std::string, database::Platform>>& versions) {
  std::vector<games::VersionDownloadOption> options;
  for (const auto& [id, platform] : versions)
    options.push_back({game_id, id, std::nullopt, "path", platform, {2, 1}});
  serve_version_options(server, game_id, options);
}

Reply version_reply(const database::GameVersion& version) { return json_reply(version_json(version)); }

void serve_version(PellumServer& server, const database::GameVersion& version) {
  server.api("GET", "game/" + version.game_id + "/version/" + version.version_id, version_reply(version));
}

void serve_depots(PellumServer& server, const std::vector<std::string>& endpoints) {
  server.api("GET", "depots", json_reply(array_of(endpoints, [](const std::string& endpoint) {
               return json::object{{"endpoint", endpoint}};
             })));
}

void serve_download(PellumServer& server, const PackedVersion& version) {
  // Each version's manifest stays on offer, as the client asks for the one before an update's.
  using Manifests = common::Guarded<std::map<std::string, std::string>>;
  static std::map<const PellumServer*, std::shared_ptr<Manifests>> offered;
  auto& manifests = offered[&server];
  if (!manifests) manifests = std::make_shared<Manifests>();
  manifests->lock()->insert_or_assign(version.version, version.manifest_answer());
  server.api("GET", "game/manifest", [manifests](const Request& request) {
    // The tests' versions need no decoding.
    const std::string query = '&' + request.target.substr(request.target.find('?') + 1) + '&';
    const std::size_t start = query.find("&version=") + 9;
    const std::string version = query.substr(start, query.find('&', start) - start);
    const auto held = manifests->lock();
    const auto found = held->find(version);
    return found != held->end() ? Reply{200, found->second} : server_error(404, "no such version");
  });
  serve_version(server, {version.game_id, version.version});
}

void serve_six_chunk_game(PellumServer& server, Depot& depot, const std::filesystem::path& source) {
  for (int i = 0; i < 6; ++i) put_file(source / std::to_string(i), noise(1000, i));
  const auto packed = std::make_shared<PackedVersion>(pack_folder(source, "g", "v1", 1000));
  depot.host(packed);
  serve_download(server, *packed);
  serve_depots(server, {depot.url()});
}

std::optional<std::set<std::string>> finished_chunks(const std::filesystem::path& folder) {
  const auto state = games::downloads::pellum_data::PellumData::read(folder);
  if (!state) return std::nullopt;
  std::set<std::string> done;
  for (const auto& [id, finished] : *state->contexts.lock()) {
    if (finished) done.insert(id);
  }
  return done;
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
                                   {host, *database::db::DATA_DIR / "logs",
                                    std::make_shared<client::compat::CompatEnvironment>(
                                        client::compat::CompatOptions{host == database::Platform::Linux})});
}

}  // namespace fakes
