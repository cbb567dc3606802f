/*
 * Keeps the database's record of installed games in step with the server and the UI. The status
 * lookups work on applications the caller has borrowed; on_game_complete, fetch_library_offline
 * and register_listed_games take borrows of their own, one at a time. Where an event is sent, the
 * database has been changed first, so a listener that asks back finds the new state.
 */
#include "games/library.h"

#include <algorithm>
#include <unordered_set>

#include "common/files.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/on_blocking_pool.h"
#include "common/text.h"
#include "common/try.h"
#include "database/interface.h"
#include "remote/cache.h"
#include "remote/requests.h"

namespace games::library {
namespace {

using client::events::GameUpdateEvent;
using common::Async;
using Events = client::events::Table;
using common::schema::field;
using database::interface::borrow_data_mut;
using remote::Result;
namespace install_type = database::install_type;
namespace requests = remote::requests;
namespace stored = database::stored;

constexpr common::Logger logger{"games::library"};

// The pointer aims into the map: it is good while the entry exists and the borrow that guards the
// map is held.
template <class Map>
const typename Map::mapped_type* find(const Map& map, const typename Map::key_type& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

bool needs_version_record(const GameStatus& status) {
  const auto* installed = status.first ? std::get_if<stored::Installed>(&*status.first) : nullptr;
  return installed && installed->is_complete();
}

void record_installation(const DownloadableMetadata& meta, std::string install_dir,
                         const GameVersion& version, const AppHandle& app) {
  stored::Installed status{install_type::Installed{}, meta.version, std::move(install_dir)};
  // One setup for the target platform is enough to put the game in SetupRequired; setups for other
  // platforms do not count.
  if (std::ranges::count(version.setups, meta.target_platform, &database::SetupConfiguration::platform) > 0) {
    status.install_type = install_type::SetupRequired{};
  }
  {
    // Two write borrows, in this order: the version and the metadata are in the database before a
    // status calls the game installed. A reader that gets in between still sees the old status.
    const auto db = borrow_data_mut();
    db->applications.gameVersions[meta.version] = version;
    db->applications.installedGameVersion[meta.id] = meta;
  }
  {
    const auto db = borrow_data_mut();
    db->applications.gameStatuses[meta.id] = status;
    // Without this the transient status would go on hiding the new one in get_game_status.
    db->applications.transientStatuses.erase(meta);
  }
  push_game_update(app, meta.id, version, {status, std::nullopt});
  emit_library_update(app);
}

}  // namespace

GameStatus get_game_status(const DatabaseApplications& applications, const std::string& game_id) {
  if (const auto* transient = find(applications.transientStatuses, {game_id}))
    return {std::nullopt, *transient};
  if (const auto* status = find(applications.gameStatuses, game_id)) return {*status, std::nullopt};
  return {};
}

const stored::Installed* find_installation(const DatabaseApplications& applications,
                                           const std::string& game_id) {
  // get_if takes the null that find returns for an unknown game and gives null back.
  return std::get_if<stored::Installed>(find(applications.gameStatuses, game_id));
}

bool is_fully_installed(const DatabaseApplications& applications, const std::string& game_id) {
  const stored::Installed* installation = find_installation(applications, game_id);
  return installation && installation->is_complete();
}

std::vector<NearbyInstallation> installations_near(const DatabaseApplications& applications,
                                                   const std::string& game_id,
                                                   const std::filesystem::path& folder) {
  // A folder that cannot be resolved is compared as written.
  const auto resolved = [](const std::filesystem::path& path) {
    if (auto real = common::resolved_path(path)) return std::move(*real);
    // lexically_normal keeps a trailing slash, so /games/a/ has an empty file name. parent_path
    // then gives /games/a, which compares equal to the same folder written without the slash.
    const std::filesystem::path normal = path.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
  };
  const std::filesystem::path mine = resolved(folder);
  std::vector<NearbyInstallation> near;
  for (const auto& [id, status] : applications.gameStatuses) {
    const auto* installation = std::get_if<stored::Installed>(&status);
    if (id == game_id || !installation || installation->install_dir.empty()) continue;
    std::filesystem::path theirs = resolved(installation->install_dir);
    const bool inside = theirs != mine && common::path_contains(mine, theirs);
    if (inside || common::path_contains(theirs, mine)) near.push_back({id, std::move(theirs), inside});
  }
  return near;
}

std::optional<GameVersion> installed_version_record(const DatabaseApplications& applications,
                                                    const std::string& game_id) {
  // Two steps: the game's installed metadata names a version, and that version keys the record.
  // Either may be absent. The result is a copy, so it outlives the borrow.
  const DownloadableMetadata* meta = find(applications.installedGameVersion, game_id);
  const GameVersion* version = meta ? find(applications.gameVersions, meta->version) : nullptr;
  return version ? std::optional(*version) : std::nullopt;
}

std::string game_update_event_name(const std::string& game_id) {
  return framework::events::name_with_id("update_game/", game_id);
}

void push_game_update(const AppHandle& app, const std::string& game_id, std::optional<GameVersion> version,
                      GameStatus status) {
  // The event is sent all the same; a missing record is only logged.
  if (needs_version_record(status) && !version) {
    logger.error("pushed game for installed game that doesn't have version information");
  }
  Events::emit_or_fatal<"update_game/">(app, game_id,
                                        GameUpdateEvent{game_id, std::move(status), std::move(version)});
}

void announce_game(const AppHandle& app, const DatabaseApplications& applications,
                   const std::string& game_id) {
  const GameStatus status = get_game_status(applications, game_id);
  push_game_update(
      app, game_id,
      needs_version_record(status) ? installed_version_record(applications, game_id) : std::nullopt, status);
}

void emit_library_update(const AppHandle& app) { Events::emit_or_fatal<"update_library">(app, nullptr); }

void set_partially_installed(DatabaseApplications& applications, const DownloadableMetadata& meta,
                             std::string install_dir, const AppHandle* app, UserConfiguration configuration) {
  // Erased first, or announce_game would report the transient status and not the one stored here.
  // meta is read after this, so it must not refer to the erased key.
  applications.transientStatuses.erase(meta);
  applications.gameStatuses[meta.id] = stored::Installed{
      install_type::PartiallyInstalled{std::move(configuration)}, meta.version, std::move(install_dir)};
  applications.installedGameVersion[meta.id] = meta;
  if (app) announce_game(*app, applications, meta.id);
}

// A coroutine that takes references: meta, configuration and app must live until it ends. The
// failures it returns all come before record_installation, so the database is then untouched.
Async<Result<>> on_game_complete(const DownloadableMetadata& meta, std::string install_dir,
                                 const UserConfiguration& configuration, const AppHandle& app) {
  CO_TRY(const remote::Url url,
         remote::generate_url({"/api/v1/client/game", meta.id, "version", meta.version}));
  CO_TRY(remote::http::Response response, co_await requests::make_authenticated_get(url));
  if (!response.is_success()) co_return std::unexpected(co_await requests::read_failure(response));
  CO_TRY(GameVersion version, co_await requests::read_json<GameVersion>(response));
  // The caller's configuration replaces whatever the response held.
  version.user_configuration = configuration;
  // The end of a write borrow rewrites the database, which would hold up the thread that runs the
  // coroutine. The lambda may capture by reference because the coroutine's frame waits for it.
  co_await common::on_blocking_pool([&] { record_installation(meta, std::move(install_dir), version, app); });
  co_return Result<>();
}

Async<Result<>> report_playtime(std::string game_id, std::uint64_t seconds) {
  CO_TRY(const remote::Url url, remote::generate_url({"/api/v1/client/playtime", game_id}));
  auto sending = requests::send_authenticated(
      remote::http::Request::post_json(url.str(), fmt::format(R"({{"seconds":{}}})", seconds)));
  CO_TRY(remote::http::Response response, co_await std::move(sending));
  if (!response.is_success()) co_return std::unexpected(co_await requests::read_failure(response));
  co_return Result<>();
}

namespace {

void retain_installed_games(const DatabaseApplications& applications, std::vector<Game>& games) {
  std::erase_if(games, [&](const Game& game) { return !is_fully_installed(applications, game.id); });
}

}  // namespace

Result<FetchLibraryResponse> fetch_library_offline() {
  // Read before the borrow below, since the cache lookup takes one itself.
  TRY(FetchLibraryResponse answer, remote::cache::get_cached_object<FetchLibraryResponse>(kLibraryCacheKey));
  const auto db = database::interface::borrow_data();
  for (auto* games : {&answer.library, &answer.other, &answer.missing})
    retain_installed_games(db->applications, *games);
  for (Collection& collection : answer.collections) {
    // An entry goes but its collection stays, even with nothing left in it.
    std::erase_if(collection.entries, [&](const CollectionObject& entry) {
      return !is_fully_installed(db->applications, entry.game.id);
    });
  }
  return answer;
}

Result<std::vector<std::string>> register_listed_games(const FetchLibraryResponse& answer) {
  // These pointers and the views below lead into answer. A game in the library and in a collection
  // appears twice here but once in listed_ids.
  std::vector<const Game*> listed;
  for (const Game& game : answer.library) listed.push_back(&game);
  for (const Collection& collection : answer.collections) {
    for (const CollectionObject& entry : collection.entries) listed.push_back(&entry.game);
  }

  std::unordered_set<std::string_view> listed_ids;
  for (const Game* game : listed) listed_ids.insert(game->id);
  std::vector<std::string> unlisted;
  std::filesystem::path cache_dir;
  bool all_stored = false;
  {
    const auto db = database::interface::borrow_data();
    cache_dir = db->cache_dir;
    // installedGameVersion also holds partially installed games, so those can be reported as
    // unlisted too.
    for (const auto& [key, meta] : db->applications.installedGameVersion) {
      if (!listed_ids.contains(meta.id)) unlisted.push_back(meta.id);
    }
    all_stored = std::ranges::all_of(listed_ids, [&](std::string_view id) {
      return db->applications.gameStatuses.contains(std::string(id));
    });
  }
  // The end of a write borrow rewrites the database: a refresh that finds every game known needs none.
  if (!all_stored) {
    const auto db = borrow_data_mut();
    // try_emplace leaves an existing status alone; assigning would turn an installed game back
    // into Remote. It also covers a status added between the two borrows.
    for (const std::string_view id : listed_ids)
      db->applications.gameStatuses.try_emplace(std::string(id), database::stored::Remote{});
  }
  // The cache files are read and written with no borrow held. A cold cache has none of these files, and a
  // failed lookup for each adds a fifth to its write.
  const remote::cache::CacheFolderListing cache_folder(cache_dir);
  // The first failure ends the loop and is returned; statuses stored above and entries already
  // refreshed stay.
  for (const Game* game : listed)
    TRY_VOID(cache_folder.refresh(game_cache_key(game->id), encode_game(*game)));
  return unlisted;
}

}  // namespace games::library
