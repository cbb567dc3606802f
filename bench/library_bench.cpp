// The fetch_library command for 5,000 games, cold (an empty cache folder) and from the cache, against a plain
// GET of the same bytes, and against what a cold fetch cannot do without: that GET, plain writes of the same
// cache files and one save of a database file of the same size, in the same order. Then fetch_game for each
// of them in turn, as the library page asks for them, against a task that does nothing.
#include <fcntl.h>
#include <unistd.h>

#include "bench/report.h"
#include "common/files.h"
#include "common/runtime.h"
#include "database/db.h"
#include "database/interface.h"
#include "remote/cache.h"
#include "remote/requests.h"
#include "src/commands/library.h"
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

  const auto fetch = [&](std::optional<bool> hard_refresh) {
    block_on(pellum_app_lib::commands::fetch_library(app.handle, hard_refresh)).value();
  };
  const auto plain_get = [&] {
    auto response =
        block_on(remote::requests::send(remote::http::Request::get(server.url() + "plain"))).value();
    block_on(response.bytes()).value();
  };
  std::vector<std::pair<std::string, std::string>> game_files;
  for (const games::Game& game : library)
    game_files.emplace_back(games::game_cache_key(game.id), games::encode_game(game));
  const std::string library_file = games::encode_library({library});
  // The saved database after a first fetch, which gave every game its status.
  fetch(true);
  const std::string database_file =
      common::read_file(*database::db::DATA_DIR / database::db::kDatabaseFileName).value();

  // A cold fetch finds no cache file to keep, and the reference no file to overwrite: both start from an
  // empty folder. The removals of the call before, still in the file system's journal, would go to the
  // disk with the next call's save, which waits for them: each call starts with them written.
  const auto empty_folder = [](const std::filesystem::path& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path);
    const common::File opened = common::File::open(path, O_RDONLY | O_DIRECTORY).value();
    if (::fsync(opened.descriptor()) != 0) throw std::runtime_error("the folder did not sync");
  };
  const std::filesystem::path written = folder / "written";
  const std::filesystem::path cache_dir = database::interface::borrow_data()->cache_dir;
  const auto get_write_and_save = [&] {
    plain_get();
    for (const auto& [key, bytes] : game_files) remote::cache::write_cache_file(written, key, bytes).value();
    common::replace_file(folder / "written.db", database_file).value();
    remote::cache::write_cache_file(written, games::kLibraryCacheKey, library_file).value();
  };
  std::size_t next_game = 0;
  const auto fetch_game = [&] {
    block_on(pellum_app_lib::commands::fetch_game(app.handle, library[next_game].id)).value();
    next_game = (next_game + 1) % library.size();
  };
  const bench::Timings seconds = bench::measure({
      {"plain_get", plain_get},
      {"get_write_and_save", get_write_and_save, [&] { empty_folder(written); }},
      {"cold", [&] { fetch(true); }, [&] { empty_folder(cache_dir); }},
      {"cached", [&] { fetch(std::nullopt); }},
      {"empty_task", [] { block_on([]() -> common::Async<int> { co_return 0; }()); }},
      {"fetch_game", fetch_game},
  });
  bench::report("library_cold_ratio", seconds.ratio("plain_get", "cold"));
  bench::report("library_cold_write_ratio", seconds.ratio("get_write_and_save", "cold"));
  bench::report("library_cached_ratio", seconds.ratio("plain_get", "cached"));
  bench::report("game_fetch_ms", seconds["fetch_game"] * 1000);
  bench::report("game_fetch_task_ratio", seconds.ratio("empty_task", "fetch_game"));
  common::shutdown_runtime();
}
