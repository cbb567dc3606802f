/*
 * Answers for the library and for single games by joining the server's records with the
 * installation state in the local database. fetch_library and fetch_game first ask whether the
 * client is offline: if so, local data answers, otherwise the cache or a signed request. What the
 * server sends is registered, which gives a game its status in the database and a copy in the
 * cache for later offline answers. That work runs on the blocking pool, while the requests are
 * awaited outside it. Lambdas given to the pool refer to the caller's variables, so the caller
 * must await them before those go away.
 */
#include "src/commands/library.h"

#include "common/log.h"
#include "common/on_blocking_pool.h"
#include "database/interface.h"
#include "games/library.h"
#include "process/process_manager.h"
#include "remote/requests.h"
#include "src/commands/collections.h"

namespace pellum_app_lib::commands {
namespace {

using namespace games;
using database::DatabaseApplications;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using remote::RemoteAccessError;
using remote::Result;
using remote::http::Response;
namespace cache = remote::cache;
namespace requests = remote::requests;

constexpr common::Logger logger{"pellum_app_lib::games"};

// Passes the failure on unchanged; just InvalidResponse, which carries the server's own error, is
// logged in detail.
std::unexpected<RemoteAccessError> logged(RemoteAccessError failure) {
  if (const auto* invalid = failure.as<RemoteAccessError::InvalidResponse>())
    logger.warn("{}", invalid->error.debug());
  return std::unexpected(std::move(failure));
}

// The library

Async<Result<std::vector<Game>>> request_library() {
  CO_TRY(const remote::Url url, remote::generate_url({"/api/v1/client/user/library"}));
  CO_TRY(Response response, co_await requests::make_authenticated_get(url));
  // Only 200 is read as a library; any other status, even a successful one, is handled as a
  // refusal.
  if (response.status() == 200) co_return co_await requests::read_json<std::vector<Game>>(response);

  co_return logged(co_await requests::read_refusal(response));
}

// A lost cache entry is no reason to hide, let alone delete, what is installed.
std::optional<Game> record_of_unlisted_game(const std::string& game_id) {
  auto cached = get_cached_game(game_id);
  if (cached) return std::move(*cached);
  logger.warn("{} is installed, but encountered error fetching its error: {}.", game_id,
              cached.error().to_string());

  const auto db = borrow_data();
  const auto* installation = library::find_installation(db->applications, game_id);
  // Neither cached nor installed: the caller leaves the game out of its answer.
  if (!installation) return std::nullopt;
  // "/games/Foo" gives "Foo" as name and library path. "/games/Foo/" has an empty filename, and
  // then the id serves as the name.
  const std::string folder = std::filesystem::path(installation->install_dir).filename();
  return Game{
      .id = game_id, .type = "Game", .mName = folder.empty() ? game_id : folder, .libraryPath = folder};
}

Async<Result<FetchLibraryResponse>> fetch_library_remote(bool hard_refresh, const SharedAppState& state) {
  if (!hard_refresh) {
    // An entry that is missing or cannot be read is no failure: the requests below replace it. A
    // cached answer is returned as it was stored, without registering its games again.
    auto cached = co_await cache::get_cached_object_async<FetchLibraryResponse>(kLibraryCacheKey);
    if (cached) co_return cached;
  }
  FetchLibraryResponse answer;
  // Both requests must succeed before anything is written, so a failed refresh leaves the statuses
  // and the cached library as they were.
  CO_TRY(answer.library, co_await request_library());
  CO_TRY(answer.collections, co_await fetch_collections(hard_refresh, state));
  // The statuses and the cache are written on the blocking pool.
  co_return co_await common::on_blocking_pool([&]() -> Result<FetchLibraryResponse> {
    // Registers the games of the answer and yields the ids that it does not list, which are looked
    // up one by one below.
    TRY(const std::vector<std::string> unlisted, library::register_listed_games(answer));
    for (const std::string& game_id : unlisted) {
      std::optional<Game> game = record_of_unlisted_game(game_id);
      if (game) (game->type == "Game" ? answer.missing : answer.other).push_back(std::move(*game));
    }
    // Cached only after the unlisted games are added, so that an answer from the cache has them
    // too.
    TRY_VOID(cache::cache_object(kLibraryCacheKey, answer));
    // `answer` is captured by reference and would be copied without the move.
    return std::move(answer);
  });
}

// One game

FetchGameResponse with_local_state(Game game, const DatabaseApplications& applications,
                                   const std::string& game_id) {
  return {std::move(game), library::get_game_status(applications, game_id),
          library::installed_version_record(applications, game_id)};
}

Result<FetchGameResponse> fetch_game_offline(const std::string& game_id) {
  TRY(Game game, get_cached_game(game_id));
  // The borrow lasts to the end of this statement, which keeps the reference to `applications`
  // valid during the call.
  return with_local_state(std::move(game), borrow_data()->applications, game_id);
}

// The cached record is read on the blocking pool.
Async<Result<FetchGameResponse>> fetch_game_offline_async(const std::string& game_id) {
  // Not a coroutine itself: `game_id` stays a reference to the caller's string until the task has
  // ended.
  return common::on_blocking_pool([&game_id] { return fetch_game_offline(game_id); });
}

// `cached_as_is`: the cache file holds the record's bytes already, so it is not read again to be compared.
Result<FetchGameResponse> register_game(Game game, const std::string& game_id, bool cached_as_is = false) {
  // The library page asks for every game in turn, and the end of a write borrow rewrites the whole database:
  // a game that has its status already needs none.
  if (!borrow_data()->applications.gameStatuses.contains(game_id)) {
    // The read borrow ended with the condition, so another thread may have set a status since;
    // try_emplace then keeps that one.
    borrow_data_mut()->applications.gameStatuses.try_emplace(game_id, database::stored::Remote{});
  }
  if (!cached_as_is)
    TRY_VOID(cache::refresh_cache_file(cache::cache_dir(), game_cache_key(game_id), encode_game(game)));
  return with_local_state(std::move(game), borrow_data()->applications, game_id);
}

// On the blocking pool: it may write the status and the cache.
Async<Result<FetchGameResponse>> register_game_off_workers(Game game, const std::string& game_id) {
  return common::on_blocking_pool(
      [game = std::move(game), &game_id]() mutable { return register_game(std::move(game), game_id); });
}

// Prefers the cached record and asks the server only for a game that has none, so this does not
// refresh a game already cached.
Async<Result<FetchGameResponse>> fetch_game_online(const std::string& game_id) {
  // A game already cached is read and registered in one turn of the blocking pool.
  auto known = co_await common::on_blocking_pool([&game_id]() -> std::optional<Result<FetchGameResponse>> {
    const auto bytes = cache::load_bytes(game_cache_key(game_id));
    if (!bytes) return std::nullopt;
    std::optional<Game> cached = decode_game(*bytes);
    // Bytes that do not decode count as not cached, and the server is asked for the record.
    if (!cached) return std::nullopt;
    // Encodes the record again to learn whether the file already has the form that would be
    // written. If the bytes differ, register_game refreshes the file.
    const bool as_is = encode_game(*cached) == *bytes;
    return register_game(std::move(*cached), game_id, as_is);
  });
  // `known` is empty only when there was no usable cache entry. A failed registration is returned
  // from here and does not lead to a request.
  if (known) co_return std::move(*known);

  CO_TRY(const remote::Url url, remote::generate_url({"/api/v1/client/game", game_id}));
  CO_TRY(Response response, co_await requests::make_authenticated_get(url));
  if (response.status() == 404) {
    // A library fetch may have cached it meanwhile.
    if (auto local = co_await fetch_game_offline_async(game_id)) co_return local;
    co_return std::unexpected(RemoteAccessError::GameNotFound{game_id});
  }
  if (response.status() != 200) co_return logged(co_await requests::read_failure(response));
  CO_TRY(Game game, co_await requests::read_json<Game>(response));
  co_return co_await register_game_off_workers(std::move(game), game_id);
}

// Returns a copy, so no borrow is held while the caller waits for the server or starts an
// uninstall.
std::optional<database::DownloadableMetadata> installed_metadata(const std::string& game_id) {
  const auto db = borrow_data();
  const auto found = db->applications.installedGameVersion.find(game_id);
  if (found == db->applications.installedGameVersion.end()) return std::nullopt;
  return found->second;
}

}  // namespace

Async<Result<std::vector<VersionDownloadOption>>> fetch_version_options(const std::string& game_id,
                                                                        const SharedAppState& state) {
  const auto installed = installed_metadata(game_id);
  // The server is told the installed version, or an empty string when the game is not installed.
  const remote::QueryPairs query{{"previous", installed ? installed->version : ""}};
  CO_TRY(const remote::Url url, remote::generate_url({"/api/v1/client/game", game_id, "versions"}, query));
  CO_TRY(Response response, co_await requests::make_authenticated_get(url));
  if (response.status() != 200) co_return logged(co_await requests::read_failure(response));
  CO_TRY(auto options, co_await requests::read_json<std::vector<VersionDownloadOption>>(response));

  // Both locks are taken after the last wait, so neither is held during a request. Code that needs
  // both must keep this order, state before processes, or two threads can block each other.
  const auto state_lock = state.lock();
  const auto processes = process::PROCESS_MANAGER->lock();
  std::erase_if(options, [&](const VersionDownloadOption& option) {
    return !(*processes)->valid_platform(option.platform);
  });
  co_return options;
}

// An absent `hard_refresh` counts as false, so the cache may answer.
Async<Reply> fetch_library(AppHandle app, std::optional<bool> hard_refresh) {
  const SharedAppState& state = app.state<SharedAppState>();
  if (is_offline(state))
    co_return reply_with(co_await common::on_blocking_pool(library::fetch_library_offline));
  co_return reply_with(co_await fetch_library_remote(hard_refresh.value_or(false), state));
}

// `game_id` lives in this coroutine's frame, which outlasts the helpers that hold references to
// it.
Async<Reply> fetch_game(AppHandle app, std::string game_id) {
  if (is_offline(app.state<SharedAppState>()))
    co_return reply_with(co_await fetch_game_offline_async(game_id));
  co_return reply_with(co_await fetch_game_online(game_id));
}

Async<Reply> fetch_game_version_options(AppHandle app, std::string game_id) {
  co_return reply_with(co_await fetch_version_options(game_id, app.state<SharedAppState>()));
}

// Without stored metadata there is nothing to start from, and the reply is an error before
// anything is touched.
Reply uninstall_game(const AppHandle& app, std::string game_id) {
  const auto meta = installed_metadata(game_id);
  if (!meta)
    return std::unexpected(library::LibraryError{library::LibraryError::MetaNotFound, game_id}.to_string());
  return reply_with(library::start_uninstall(*meta, app));
}

}  // namespace pellum_app_lib::commands
