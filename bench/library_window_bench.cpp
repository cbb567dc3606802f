// The library of 5,000 games in the real window: how long after the page starts its list shows, with an
// empty object cache and with a warm one.
#include <boost/json.hpp>

#include <chrono>
#include <filesystem>

#include "bench/report.h"
#include "testing/ui_window.h"

namespace {

namespace json = boost::json;
constexpr int kGames = 5000;

class LibraryWindow : public fakes::UiWindowTest {
 protected:
  LibraryWindow() : UiWindowTest(kGames) {}

  std::vector<std::string> ids() const {
    std::vector<std::string> all;
    for (const games::Game& game : library) all.push_back(game.id);
    return all;
  }

  // Milliseconds from the page's start until every game of the list is shown.
  double list_shown_ms(fakes::WindowClient& client) {
    client.run(
        "const games = arguments[0];"
        "const look = () => document.querySelectorAll('[data-testid=game-label]').length >= games"
        "  ? (window.__listShownAt = performance.now()) : setTimeout(look, 5);"
        "look();",
        json::serialize(json::array{kGames}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const json::value shown = json::parse(client.run_async(
          "const done = arguments[0]; const start = performance.now();"
          "const wait = () => window.__listShownAt !== undefined || performance.now() - start > 10000"
          "  ? done(window.__listShownAt ?? null) : setTimeout(wait, 50);"
          "wait();"));
      if (shown.is_number()) return shown.to_number<double>();
    }
    ADD_FAILURE() << "the list never showed";
    return 0;
  }
};

TEST_F(LibraryWindow, ShowsFiveThousandGames) {
  {
    auto client = start_client();
    sign_in(client);
    client.wait_for("aside[aria-label=游戏列表]");
    close_and_wait(client);
  }
  // Signed in now; the first start without the cached objects, the second with them.
  std::filesystem::remove_all(data_root / "cache");
  std::filesystem::create_directories(data_root / "cache");
  double cold = 0;
  {
    auto client = start_client();
    cold = list_shown_ms(client);
    close_and_wait(client);
  }
  auto client = start_client();
  const double warm = list_shown_ms(client);
  bench::report("library_window_cold_ms", cold);
  bench::report("library_window_warm_ms", warm);
  // Against the target of one second for a warm cache.
  bench::report("library_window_warm_target_ratio", 1000 / warm);
}

// Where a game's time goes once the list shows: 5,000 calls from the page, one after another, answered by
// the bridge itself, by a command on the main thread, and by fetch_game on the workers.
TEST_F(LibraryWindow, CallsFromThePage) {
  auto client = start_client();
  sign_in(client);
  list_shown_ms(client);
  const auto per_call_ms = [&](const std::string& command, const json::value& arguments) {
    const json::value ms = json::parse(client.run_async(
        "const [command, args, ids, done] = arguments;"
        "const start = performance.now();"
        "(async () => {"
        "  for (const id of ids) await window.__TAURI_INTERNALS__.invoke(command, args ?? {gameId: id});"
        "})().then(() => done((performance.now() - start) / ids.length));",
        json::serialize(json::array{json::string(command), arguments, json::value_from(ids())})));
    return ms.to_number<double>();
  };
  bench::report("library_window_bridge_call_ms", per_call_ms("plugin:os|platform", json::object{}));
  bench::report("library_window_main_call_ms", per_call_ms("fetch_state", json::object{}));
  bench::report("library_window_fetch_game_ms", per_call_ms("fetch_game", nullptr));
}

}  // namespace
