// Saving and loading a database of 1,000 installed games, against the same bytes without notation or cipher.
#include <fmt/core.h>

#include "bench/report.h"
#include "common/files.h"
#include "database/file.h"
#include "testing/sandbox.h"

namespace {

using namespace database;

// Ids come from the index alone, so each run builds the same records: game 255 starts with
// "000000ff", and no two games share an id.
Database large_database() {
  Database db = Database::fresh("/home/ann/games", {}, "/home/ann/cache");
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const std::string game = fmt::format("{:08x}-5f1c-4b7e-9a30-2c6d8e4f1a7b", i);
    const std::string version = fmt::format("{:08x}-0d2e-47a9-b1c5-93f6e7a8d042", i);
    // Status and installed version are keyed by game id, the version record by version id; all
    // three must name the same pair.
    db.applications.gameStatuses[game] =
        stored::Installed{install_type::Installed{}, version, "/home/ann/games/" + game};
    db.applications.installedGameVersion[game] = {game, version};
    // The reference is to the element in the map, so the launches and setups below land in the
    // database itself.
    GameVersion& record =
        db.applications.gameVersions[version] = {game, version, "Release 1.0", "v1.0", false, i};
    record.launches = {{game, "Play", "bin/game.exe --fullscreen"}, {version, "Editor", "bin/editor.exe"}};
    record.setups = {{"redist/setup.exe /quiet"}};
  }
  return db;
}

}  // namespace

int main() {
  const fakes::TempDir folder;
  fakes::enter_sandbox(folder.path());
  const Database db = large_database();
  const std::string bytes = interface::write_database_text(db).value();

  // The loads read the files that the two writes leave, so the writes come first.
  auto seconds = bench::measure({
      {"save", [&] { interface::save_database(folder / "db", db).value(); }},
      {"plain_write", [&] { common::replace_file(folder / "plain", bytes).value(); }},
      {"load", [&] { interface::load_database(folder / "db").value(); }},
      {"plain_read", [&] { common::read_file(folder / "plain").value(); }},
  });
  // Reference time over ours, so higher is better: 2 ms plain against 8 ms saved gives 0.25.
  bench::report("database_save_ratio", seconds["plain_write"] / seconds["save"]);
  bench::report("database_load_ratio", seconds["plain_read"] / seconds["load"]);
}
