// The library in the real window, timed as a user waits for it: from the start of the library route until
// the visible part of its list is painted with its final fonts, with an empty object cache and with a warm
// one, for 500 and 5,000 games; the frames that scrolling the whole list drops, against a list of 50; and,
// in the same run, the time a bare WebKitGTK window needs for the round trips of the statuses alone.
#include <boost/json.hpp>

#include <chrono>
#include <filesystem>

#include "bench/report.h"
#include "testing/ui_window.h"

namespace {

namespace json = boost::json;

// The list's scrolling box, found from an item of it, as the scripts below use it.
constexpr std::string_view kScroller = R"js(
  const scrollerOf = (item) => {
    for (let box = item?.parentElement; box; box = box.parentElement) {
      if (["auto", "scroll"].includes(getComputedStyle(box).overflowY)) return box;
    }
    return null;
  };
  const firstItem = () => document.querySelector("[data-testid=game-label]")?.closest("li") ?? null;
)js";

// Watches each frame for the list to hold every game and to fill its box (or to end inside it); from then
// on, once the fonts are in, two frames more are painted. It answers whether it came too late to see.
constexpr std::string_view kWatch = R"js(
  const games = arguments[0];
  const complete = () => {
    const item = firstItem();
    const scroller = scrollerOf(item);
    if (!scroller || scroller.scrollHeight < games * item.offsetHeight) return false;
    if (scroller.scrollHeight <= scroller.clientHeight) return true;
    const box = scroller.getBoundingClientRect();
    return !!document.elementFromPoint(box.left + box.width / 2, box.bottom - 1)?.closest("li");
  };
  const late = complete();
  window.__listPainted = new Promise((resolve) => {
    const look = () => {
      if (!complete()) return requestAnimationFrame(look);
      document.fonts.ready.then(() =>
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));
    };
    look();
  });
  return late;
)js";

// Scrolls the list as a brisk wheel does, a fixed distance a frame from its top, turning back at either
// end, and counts the frames lost on the way against the interval of idle frames before it.
constexpr std::string_view kScroll = R"js(
  const [steps, distance, done] = arguments;
  const scroller = scrollerOf(firstItem());
  scroller.scrollTop = 0;
  const idle = 30;
  const stamps = [];
  let at = 0;
  let direction = 1;
  const frame = (now) => {
    stamps.push(now);
    const step = stamps.length - idle;
    if (step > steps) {
      const gaps = stamps.slice(1).map((t, i) => t - stamps[i]);
      const nominal = gaps.slice(0, idle - 1).sort((a, b) => a - b)[Math.floor((idle - 1) / 2)];
      done(gaps.slice(idle - 1).reduce((lost, gap) => lost + Math.max(0, Math.round(gap / nominal) - 1), 0));
      return;
    }
    if (step > 0) {
      const end = scroller.scrollHeight - scroller.clientHeight;
      if (at + direction * distance > end || at + direction * distance < 0) direction = -direction;
      at = Math.min(Math.max(at + direction * distance, 0), end);
      scroller.scrollTop = at;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
)js";

// Waits until the list holds no more than that many games.
constexpr std::string_view kShrunk = R"js(
  const [games, done] = arguments;
  const look = () => {
    const item = firstItem();
    const scroller = scrollerOf(item);
    scroller && scroller.scrollHeight < 2 * games * item.offsetHeight ? done() : requestAnimationFrame(look);
  };
  look();
)js";

constexpr int kScrollSteps = 120;
constexpr int kScrollDistance = 40;
constexpr std::size_t kShortList = 50;

class LibraryOf : public fakes::UiWindowTest {
 protected:
  explicit LibraryOf(std::size_t games) : UiWindowTest(games) {}

  // Milliseconds from the library route's start until its list is painted.
  double painted_ms(fakes::WindowClient& client) {
    const bool late = json::parse(client.run(std::string(kScroller) + std::string(kWatch),
                                             json::serialize(json::array{library.size()})))
                          .as_bool();
    EXPECT_FALSE(late) << "the list showed before it was watched";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const json::value shown =
          json::parse(client.run_async("const done = arguments[0];"
                                       "const mark = () => performance.getEntriesByName('route-start')[0];"
                                       "const answer = (at) => done(at === null ? null : {at, start: "
                                       "mark()?.startTime, route: mark()?.detail});"
                                       "window.__listPainted.then(answer);"
                                       "setTimeout(() => answer(null), 10000);"));
      if (shown.is_null()) continue;
      EXPECT_EQ(shown.at("route"), "/library");
      return shown.at("at").to_number<double>() - shown.at("start").to_number<double>();
    }
    ADD_FAILURE() << "the list never showed";
    return 0;
  }

  void sign_in_once() {
    auto client = start_client();
    sign_in(client);
    client.wait_for("aside[aria-label=游戏列表]");
    close_and_wait(client);
  }

  // Milliseconds for one round trip of each game, one after another, from the page of a bare WebKitGTK
  // window whose handler only answers: the floor of the statuses' calls.
  double bare_round_trips_ms() {
    auto bare = start_client({.program = "bench/bare_window"});
    const std::string round_trips =
        "const [ids, done] = arguments;"
        "const handler = window.webkit.messageHandlers.pellum;"
        "const start = performance.now();"
        "(async () => {"
        "  for (const id of ids) JSON.parse(await handler.postMessage(JSON.stringify({cmd: 'fetch_game', "
        "gameId: id})));"
        "})().then(() => done(performance.now() - start));";
    const auto run = [&] {
      return json::parse(bare.run_async(round_trips, json::serialize(json::array{json::value_from(ids())})))
          .to_number<double>();
    };
    run();
    return run();
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> all;
    for (const games::Game& game : library) all.push_back(game.id);
    return all;
  }
};

class LibraryWindow : public LibraryOf, public testing::WithParamInterface<std::size_t> {
 protected:
  LibraryWindow() : LibraryOf(GetParam()) {}

  // Frames lost over the scripted scroll of the list shown now.
  static double dropped_frames(fakes::WindowClient& client) {
    return json::parse(client.run_async(std::string(kScroller) + std::string(kScroll),
                                        json::serialize(json::array{kScrollSteps, kScrollDistance})))
        .to_number<double>();
  }
};

TEST_P(LibraryWindow, PaintsTheList) {
  const std::size_t games = GetParam();
  sign_in_once();
  // Signed in now; the first start without the cached objects, the second with them.
  std::filesystem::remove_all(data_root / "cache");
  std::filesystem::create_directories(data_root / "cache");
  double cold = 0;
  {
    auto client = start_client();
    cold = painted_ms(client);
    close_and_wait(client);
  }
  auto client = start_client();
  const double warm = painted_ms(client);
  const double dropped = dropped_frames(client);
  // The same scroll over a short list, in the same window: the library shrinks to its first games.
  fakes::serve_library(server, std::vector(library.begin(), library.begin() + kShortList));
  client.click("button[aria-label=刷新游戏库]");
  client.run_async(std::string(kScroller) + std::string(kShrunk), json::serialize(json::array{kShortList}));
  const double dropped_short = dropped_frames(client);
  close_and_wait(client);
  const double floor = bare_round_trips_ms();

  const std::string name = "library_window_" + std::to_string(games);
  bench::report(name + "_cold_ms", cold);
  bench::report(name + "_warm_ms", warm);
  bench::report(name + "_scroll_dropped_frames", dropped);
  bench::report(name + "_short_scroll_dropped_frames", dropped_short);
  bench::report(name + "_scroll_ratio", (dropped_short + 1) / (dropped + 1));
  // The share of the warm wait that a bare window needs for the statuses' round trips alone.
  bench::report(name + "_round_trip_floor_ms", floor);
  bench::report(name + "_round_trip_floor_ratio", floor / warm);
  // Against the targets: a large library within two seconds warm and three cold, a small one within the
  // wait after which the page shows its spinner.
  const bool large = games >= 5000;
  bench::report(name + "_warm_target_ratio", (large ? 2000 : 300) / warm);
  bench::report(name + "_cold_target_ratio", (large ? 3000 : 300) / cold);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LibraryWindow, testing::Values<std::size_t>(500, 5000));

class LibraryCalls : public LibraryOf {
 protected:
  LibraryCalls() : LibraryOf(5000) {}
};

// Where a game's time goes once the list shows: 5,000 calls from the page, one after another, answered by
// a command on the main thread, by the bridge itself and by fetch_game; 5,000 subscriptions made at once;
// and the floor of them all, 5,000 round trips of a bare WebKitGTK window whose handler only answers.
TEST_F(LibraryCalls, FromThePage) {
  sign_in_once();
  auto client = start_client();
  painted_ms(client);
  const std::string sequential =
      "const [command, args, ids, done] = arguments;"
      "const start = performance.now();"
      "(async () => {"
      "  for (const id of ids) await window.__TAURI_INTERNALS__.invoke(command, args ?? {gameId: id});"
      "})().then(() => done((performance.now() - start) / ids.length));";
  const auto per_call_ms = [&](const std::string& command, const json::value& arguments) {
    return json::parse(
               client.run_async(sequential, json::serialize(json::array{json::string(command), arguments,
                                                                        json::value_from(ids())})))
        .to_number<double>();
  };
  // What the page still does after its first paint is over before the calls are timed.
  per_call_ms("fetch_state", json::object{});
  bench::report("library_window_main_call_ms", per_call_ms("fetch_state", json::object{}));
  bench::report("library_window_bridge_call_ms", per_call_ms("plugin:os|platform", json::object{}));
  const double fetch_game = per_call_ms("fetch_game", nullptr);
  bench::report("library_window_fetch_game_ms", fetch_game);
  const json::value listen_ms = json::parse(client.run_async(
      "const [ids, done] = arguments;"
      "const internals = window.__TAURI_INTERNALS__;"
      "const start = performance.now();"
      "Promise.all(ids.map((id) => internals.invoke('plugin:event|listen',"
      "  {event: 'bench/' + id, target: {kind: 'Any'}, handler: internals.transformCallback(() => {})})))"
      "  .then(() => done((performance.now() - start) / ids.length));",
      json::serialize(json::array{json::value_from(ids())})));
  bench::report("library_window_listen_ms", listen_ms.to_number<double>());
  close_and_wait(client);

  const double floor = bare_round_trips_ms() / static_cast<double>(library.size());
  bench::report("library_window_bare_round_trip_ms", floor);
  bench::report("library_window_fetch_game_ratio", floor / fetch_game);
}

}  // namespace
