/*
 * Keeps the list of depots that carry the games and spreads the load over them. Syncing builds a
 * new list aside, timing each depot and reading its manifest, and swaps it in whole if at least
 * one is enabled. Claiming takes the same lock and picks the depot with the highest speed per
 * claim. A claim shares its depot's counter, so it can outlive the list that it came from.
 */
#include "download_manager/depot_manager.h"

#include <algorithm>
#include <cstdlib>

#include "common/clock.h"
#include "common/log.h"
#include "common/text.h"
#include "remote/requests.h"

namespace download_manager::depot_manager {
namespace {

using common::Async;
using common::schema::field;
using common::schema::record;
using remote::RemoteAccessError;
using remote::Result;
using remote::Url;
using remote::wrap;
using remote::http::Response;
namespace requests = remote::requests;

constexpr common::Logger logger{"download_manager::depot_manager"};
constexpr std::uint64_t kSpeedTestMilliseconds = 4000;

struct ServersideDepot {
  std::string endpoint;
  static constexpr auto describe() {
    return record("ServersideDepot", field("endpoint", &ServersideDepot::endpoint));
  }
};

struct DepotManifest {
  DepotContent content;
  static constexpr auto describe() {
    return record("DepotManifest", field("content", &DepotManifest::content));
  }
};

// Goes out without the authentication that the depot list is fetched with. Both arguments are held
// by reference, so they must stay alive until the call has been awaited.
Async<Result<Response>> get(const Depot& depot, std::string_view name) {
  CO_TRY(const Url endpoint, wrap<RemoteAccessError::ParsingError>(Url::parse(depot.endpoint)));
  CO_TRY(const Url url, wrap<RemoteAccessError::ParsingError>(endpoint.join(name)));
  auto sending = requests::send(remote::http::Request::get(url.str()));
  co_return co_await std::move(sending);
}

// The clock starts once the response is there, so connecting does not count: 1000 bytes in 10 ms
// give 100.
Async<Result<std::uint64_t>> measure_speed(const Depot& depot) {
  CO_TRY(Response response, co_await get(depot, "speedtest"));
  const common::Instant start = common::clock().now();
  for (std::uint64_t total = 0;;) {
    const auto piece = co_await response.read();
    if (!piece) co_return std::unexpected(RemoteAccessError::from_http_error(piece.error()));
    total += piece->size();
    const std::uint64_t elapsed = common::clock().milliseconds_since(start);
    // An empty piece is the end of the body. When no time has passed, the highest speed stands in
    // for a division by zero.
    if (piece->empty() || elapsed >= kSpeedTestMilliseconds)
      co_return elapsed == 0 ? UINT64_MAX : total / elapsed;
  }
}

// A failure in any step leaves content empty, and has_content then keeps the depot from being
// claimed.
Async<Result<>> sync_depot(Depot& depot) {
  CO_TRY(depot.speed, co_await measure_speed(depot));
  CO_TRY(Response response, co_await get(depot, "manifest.json"));
  CO_TRY(DepotManifest manifest, co_await requests::read_json<DepotManifest>(response));
  depot.content = std::move(manifest.content);
  co_return Result<>();
}

// Any non-empty UTF-8 value turns this on, even "0".
bool failed_depots_stay_enabled() {
  const char* value = std::getenv("FORCE_ENABLE_DEPOTS");
  return value && *value && common::is_utf8(value);
}

// The added one stands for the claim under consideration; it also keeps the divisor of an idle
// depot above zero.
std::uint64_t share_of(const Depot& depot) { return depot.speed.value_or(0) / (*depot.in_flight + 1); }

}  // namespace

bool Depot::has_content(const std::string& game_id, const std::string& version_id) const {
  if (!content) return false;
  const auto game = content->find(game_id);
  return game != content->end() &&
         std::ranges::count(game->second, version_id, &DepotManifestContent::versionId) > 0;
}

DepotClaim::DepotClaim(const Depot& depot) : endpoint_(depot.endpoint), in_flight_(depot.in_flight) {
  ++*in_flight_;
}

DepotClaim::~DepotClaim() {
  // A moved-from claim holds a null counter, so each claim is taken off once.
  if (in_flight_) --*in_flight_;
}

Async<Result<>> DepotManager::sync_depots() {
  CO_TRY(const Url url, remote::generate_url({"/api/v1/client/depots"}));
  CO_TRY(Response response, co_await requests::make_authenticated_get(url));
  CO_TRY(const auto listed, co_await requests::read_json<std::vector<ServersideDepot>>(response));

  logger.info("syncing {} depots...", listed.size());
  std::vector<Depot> depots;
  // One after another, so that the speed tests do not compete for the line.
  for (const ServersideDepot& entry : listed) {
    Depot& depot = depots.emplace_back();
    // Without the final slash, joining a name would replace the last part of the path.
    depot.endpoint = entry.endpoint.ends_with('/') ? entry.endpoint : entry.endpoint + '/';
    const Result<> synced = co_await sync_depot(depot);
    if (synced) continue;
    logger.warn("failed to sync depot {}: {}", depot.endpoint, synced.error().debug());
    depot.enabled = failed_depots_stay_enabled();
  }
  // This holds for an empty list too, so a server without depots does not wipe the old list.
  if (std::ranges::none_of(depots, &Depot::enabled)) co_return std::unexpected(RemoteAccessError::NoDepots{});
  *depots_.lock() = std::move(depots);
  co_return Result<>();
}

Result<DepotClaim> DepotManager::claim_depot(const std::string& game_id, const std::string& version_id) {
  // Held until the new claim has been counted, so that the next caller sees its load.
  const auto depots = depots_.lock();
  const Depot* best = nullptr;
  for (const Depot& depot : *depots) {
    if (depot.has_content(game_id, version_id) && (!best || share_of(depot) >= share_of(*best)))
      best = &depot;
  }
  if (!best) return std::unexpected(RemoteAccessError::NoDepots{});
  return DepotClaim(*best);
}

}  // namespace download_manager::depot_manager
