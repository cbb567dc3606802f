/*
 * Answers a request for collections from the cache or the server. Offline, it reads the cache on
 * the blocking pool and filters a copy; otherwise a cached list is returned unfiltered, and a
 * fetch from the server renews the cache.
 */
#include "src/commands/collections.h"

#include "common/on_blocking_pool.h"
#include "database/interface.h"
#include "games/library.h"
#include "remote/requests.h"

namespace pellum_app_lib::commands {

using database::interface::borrow_data;

bool is_offline(const SharedAppState& state) {
  // The setting decides first, so the app state isn't locked when it is on.
  if (borrow_data()->settings.forceOffline) return true;
  return state.lock()->status() == client::app_state::AppStatus::Offline;
}

namespace {

using Collections = std::vector<games::Collection>;
using games::kCollectionsCacheKey;

remote::Result<Collections> installed_collections() {
  // With nothing readable in the cache, the offline answer is this error, not an empty list.
  TRY(Collections collections, remote::cache::get_cached_object<Collections>(kCollectionsCacheKey));
  const auto db = borrow_data();
  for (games::Collection& collection : collections) {
    // A collection that loses every entry still stays in the list.
    std::erase_if(collection.entries, [&](const games::CollectionObject& entry) {
      return !games::library::is_fully_installed(db->applications, entry.gameId);
    });
  }
  return collections;
}

}  // namespace

common::Async<remote::Result<Collections>> fetch_collections(bool hard_refresh, const SharedAppState& state) {
  if (is_offline(state)) co_return co_await common::on_blocking_pool(installed_collections);
  if (!hard_refresh) {
    // A failed cache read isn't reported; it falls through to the server.
    auto cached = co_await remote::cache::get_cached_object_async<Collections>(kCollectionsCacheKey);
    if (cached) co_return cached;
  }
  CO_TRY(const remote::Url url, remote::generate_url({"/api/v1/client/collection"}));
  CO_TRY(remote::http::Response response, co_await remote::requests::make_authenticated_get(url));
  CO_TRY(Collections collections, co_await remote::requests::read_json<Collections>(response));
  CO_TRY_VOID(co_await remote::cache::cache_object_async(kCollectionsCacheKey, collections));
  co_return collections;
}

}  // namespace pellum_app_lib::commands
