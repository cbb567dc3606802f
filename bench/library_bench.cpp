// The fetch_library command for 5,000 games, cold and from the cache, against a plain GET of the same bytes,
// and against that GET followed by plain writes of the same cache files.
#include "bench/report.h"
#include "common/runtime.h"
#include "remote/cache.h"
#include "remote/requests.h"
#include "src/games.h"
#include "testing/catalogue.h"
#include "testing/sandbox.h"
#include "testing/signed_in_app.h"

int main() {
  using common::block_on;
  const fakes::TempDir folder;
  fakes::enter_sandbox(folder.path());
  fakes::PellumServer server;
  const std::vector<games::Game> library = fakes::sample_library(5000);
  const std::string json = common::json::write(library);
  fakes::serve_library(server, library);
  server.on("GET", "/plain", fakes::Reply{.borrowed_body = json});
  const fakes::SignedInApp app(server.url(), server.credentials());

  const auto fetch = [&](const char* arguments) {
    block_on(pellum_app_lib::games::fetch_library(app.handle, arguments)).value();
  };
  const auto plain_get = [&] {
    auto response =
        block_on(remote::requests::send(remote::http::Request::get(server.url() + "plain"))).value();
    block_on(response.bytes()).value();
  };
  std::vector<std::pair<std::string, std::string>> cache_files;
  for (const games::Game& game : library)
    cache_files.emplace_back(games::game_cache_key(game.id), games::encode_game(game));
  cache_files.emplace_back(std::string(games::kLibraryCacheKey), games::encode_library({library}));
  const std::filesystem::path written = folder / "written";
  std::filesystem::create_directory(written);
  const auto get_and_write = [&] {
    plain_get();
    for (const auto& [key, bytes] : cache_files) remote::cache::write_cache_file(written, key, bytes).value();
  };
  auto seconds = bench::measure({
      {"plain_get", plain_get},
      {"get_and_write", get_and_write},
      {"cold", [&] { fetch(R"({"hardRefresh":true})"); }},
      {"cached", [&] { fetch("{}"); }},
  });
  bench::report("library_cold_ratio", seconds["plain_get"] / seconds["cold"]);
  bench::report("library_cold_write_ratio", seconds["get_and_write"] / seconds["cold"]);
  bench::report("library_cached_ratio", seconds["plain_get"] / seconds["cached"]);
  common::shutdown_runtime();
}
