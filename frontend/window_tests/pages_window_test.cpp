// The game page, its install dialog, the queue and the store page in the real window, against the demo's
// fake servers and sample games.
#include <algorithm>

#include "frontend/window_tests/page_steps.h"
#include "games/game.h"
#include "testing/http_server.h"

namespace {

using page_steps::click;
using page_steps::first_game;
using page_steps::screenshot;
using page_steps::second_game;
using page_steps::text;
using testing::HasSubstr;

// Adds one shortcut to the shared fixture: starting a download without the dialog. A test that
// changes a server's reply for the client's start does so before it starts the client, since
// signing in already loads the library.
class PagesWindow : public page_steps::DemoWindowTest {
 protected:
  static std::string download(fakes::WindowClient& client, const demo::SampleGame& game) {
    // The driver's callback follows the two passed arguments, so it is arguments[2]. It takes both
    // outcomes of the promise: a refused command comes back as its error text instead of leaving
    // the script waiting, and a command that resolves with nothing comes back as "null", which the
    // callers compare with.
    return client.run_async(
        "window.__TAURI_INTERNALS__.invoke('download_game', {gameId: arguments[0], versionId: arguments[1], "
        "targetPlatform: 'Linux', installDir: 0, enableUpdates: true}).then(arguments[2], arguments[2])",
        page_steps::json_args({game.id, demo::version_id(game)}));
  }
};

TEST_F(PagesWindow, InstallsThroughTheDialogThenLaunchesAndStops) {
  // Slow enough to see the download queued.
  servers.depot.set_profile({.fault = {.bytes_per_second = 400}});
  auto client = start_on_game(first_game());
  // start_on_game only waits for the main button to exist, so the status is awaited separately
  // before the button is used.
  client.wait_for("[data-status='Remote']");
  EXPECT_EQ(text(client, "[data-testid='game-title']"), first_game().name);

  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
  click(client, "[data-testid='install-confirm']");
  client.wait_for("[data-status='Downloading']");
  // The dock shows the head of the queue. Staying on the page keeps the library's reload at the end of the
  // installation from taking the user back to the list.
  EXPECT_TRUE(fakes::eventually([&] {
    // The text is the line's whole textContent, in which the status and the name stand with
    // nothing between them.
    return text(client, "[data-testid='download-panel-line']") == std::string("正在下载") + first_game().name;
  }));
  client.wait_for("[data-status='Installed']");
  screenshot(client, "game-page.png");

  // One button installs, launches and stops, depending on the status. Each click therefore waits
  // for the status before it; a click sent too early would carry the previous meaning.
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-status='Running']");
  EXPECT_EQ(text(client, "[data-testid='status-primary']"), "停止游戏");
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-status='Installed']");
  EXPECT_EQ(text(client, "[data-testid='status-primary']"), "开始游戏");
}

// A game in a folder that held the user's files before it: without the server's list of the game's files
// nothing is deleted, and the user is told why.
TEST_F(PagesWindow, AnUninstallThatKeepsTheFilesSaysWhy) {
  auto client = start_on_game(first_game());
  // "null" says only that the command was accepted. The installation goes on afterwards, hence the
  // wait for its status.
  EXPECT_EQ(download(client, first_game()), "null");
  client.wait_for("[data-status='Installed']");
  const auto status = boost::json::parse(client.run_async(
      "window.__TAURI_INTERNALS__.invoke('fetch_game_status', {id: arguments[0]}).then(arguments[1])",
      page_steps::json_args({first_game().id})));
  // The client chooses the folder, so the test asks for it: the command answers with an array
  // whose first element is the game's status.
  const std::filesystem::path folder = std::string(status.as_array()[0].at("install_dir").as_string());
  // Without this file in it, the folder counts as one that held files before the game came.
  std::filesystem::remove(folder / ".pellumowned");
  // Read after the removal above, so that the test's own change cannot show up as a difference at
  // the end.
  const auto files = fakes::file_texts(folder);
  // Set once the installation has ended, so that the failure meets the uninstall and not the
  // download.
  servers.server.api("GET", "game/manifest", fakes::server_error(503, "down for maintenance"));

  click(client, "[aria-label='游戏选项']");
  page_steps::click_text(client, "[role='menuitem'], button", "卸载游戏");
  EXPECT_TRUE(page_steps::shows(client, "Pellum encountered an error while uninstalling"));
  EXPECT_TRUE(page_steps::shows(client, "so nothing is deleted"));
  // The status was the same before the uninstall, so this wait means something only after the
  // error texts above have appeared.
  client.wait_for("[data-status='Installed']");
  screenshot(client, "uninstall-kept-files.png");
  EXPECT_EQ(fakes::file_texts(folder), files);
}

// Markdown in a description is rendered, while its HTML stays visible as plain text and its
// javascript: and data: addresses are emptied.
TEST_F(PagesWindow, RendersADescriptionInert) {
  games::Game game{.id = first_game().id,
                   .type = "Game",
                   .mName = first_game().name,
                   .mShortDescription = first_game().tagline,
                   .mDescription =
                       "Calm **waters**.\n\n<script>window.pwned = 1</script>\n\n"
                       "[site](javascript:window.pwned=2) ![shot](data:image/svg+xml,%3Csvg%3E)",
                   .mIconObjectId = std::string(first_game().id) + "-icon",
                   .mBannerObjectId = std::string(first_game().id) + "-banner",
                   .mCoverObjectId = std::string(first_game().id) + "-cover"};
  // The collections carry their games too: none here, so the library's record is the one cached.
  const auto json = [](const auto& value) {
    return fakes::Reply{200, common::json::write(value), {{"Content-Type", "application/json"}}};
  };
  // Both replies must be in place before the client starts, because it reads the library on the
  // way to the game's page.
  servers.server.api("GET", "user/library", json(std::vector{game}));
  servers.server.api("GET", "collection", json(std::vector<games::Collection>{}));
  auto client = start_on_game(first_game());
  // getAttribute reads the raw value; the href property would resolve an empty address against the
  // page's own. typeof gives the string "undefined" as long as neither script ran, and would give
  // "number" after either assignment.
  EXPECT_EQ(client.run(R"(
    const description = document.querySelector("[data-testid='game-description']");
    return [description.querySelector("strong")?.textContent, description.querySelectorAll("script").length,
            description.textContent.includes("<script>window.pwned = 1</script>"),
            description.querySelector("a").getAttribute("href"), description.querySelector("img").getAttribute("src"),
            typeof window.pwned];)"),
            R"(["waters",0,true,"","","undefined"])");
}

TEST_F(PagesWindow, QueueShowsDownloadsAndADragSendsItsIndices) {
  // Slow enough that both downloads stay queued while the test looks.
  servers.depot.set_profile({.fault = {.bytes_per_second = 40}});
  auto client = start_on_game(first_game());
  // The order of these two calls is the order of the queue: the first game is its head and the
  // second becomes card 2, which the wait below confirms before the drag.
  EXPECT_EQ(download(client, first_game()), "null");
  EXPECT_EQ(download(client, second_game()), "null");
  click(client, "a[href$='/queue'][aria-label='下载管理']");
  client.wait_for(fmt::format(".queue-card:nth-child(2)[data-game-id='{}']", second_game().id));
  screenshot(client, "queue.png");

  // Drags the first card to 80% of the second one's height, past its middle, in 12 steps of 60 ms.
  // With cards 100 high at 0 and 110, it goes from 50 to 190 and stands at 120 after step 6.
  // Pointer and mouse events are both sent; the press goes to the element under the point, the
  // moves and the release to the document. done() is called only after the release, so the check
  // below cannot start in mid-drag.
  client.run_async(R"(
    const done = arguments[0];
    const [first, second] = [...document.querySelectorAll(".queue-card")].map((card) => card.getBoundingClientRect());
    const x = first.left + 20, from = first.top + first.height / 2, to = second.top + second.height * 0.8;
    const send = (type, y, target) => (target ?? document.elementFromPoint(x, y)).dispatchEvent(
        new MouseEvent(type, {bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: 1}));
    send("pointerdown", from);
    send("mousedown", from);
    let step = 0;
    const timer = setInterval(() => {
      const y = from + ((to - from) * ++step) / 12;
      send("pointermove", y, document);
      send("mousemove", y, document);
      if (step < 12) return;
      clearInterval(timer);
      setTimeout(() => {
        send("pointerup", to, document);
        send("mouseup", to, document);
        done();
      }, 200);
    }, 60);)");
  // The native queue took the new order: the moved download waits, and the other one runs.
  const std::string expected = common::json::write(
      std::vector<std::vector<std::string>>{{second_game().id, "正在下载"}, {first_game().id, "等待下载"}});
  // The order and the statuses are compared together, because cards that merely changed places on
  // the page would keep their old statuses.
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run(R"(return [...document.querySelectorAll(".queue-card")].map(
        (card) => [card.dataset.gameId, card.querySelector("[data-testid='queue-status']").textContent.trim()]))") ==
           expected;
  })) << client.run("return document.querySelector('ul').innerText");
}

TEST_F(PagesWindow, StoreFrameAsksForAStatusThenOpensTheInstallDialog) {
  // Doubled braces are literal ones for fmt; the single pair takes the game's id. The page opens
  // the game only after an answer with its own id and `remote` set, so the dialog can appear only
  // if messages pass in both directions.
  const std::string page = fmt::format(R"(<!doctype html><meta charset="utf-8"><title>Store</title><script>
    const id = "{}";
    addEventListener("message", (event) => {{
      if (event.data.type === "tolvane-store-status-result" && event.data.id === id && event.data.remote)
        parent.postMessage({{type: "tolvane-store-open", id}}, "*");
    }});
    parent.postMessage({{type: "tolvane-store-status", id}}, "*");
  </script><p>Store</p>)",
                                       second_game().id);
  servers.server.on("GET", "/store", fakes::Reply{200, page, {{"Content-Type", "text/html; charset=utf-8"}}});
  auto client = start_signed_in();
  click(client, "a[aria-label='托凡游戏商店']");
  client.wait_for("[data-testid='install-dialog']");
  // Opening the game also moves the client from the store to that game's page in the library.
  EXPECT_THAT(client.run("return location.pathname"), HasSubstr(std::string("/library/") + second_game().id));
  EXPECT_EQ(text(client, "[data-testid='game-title']"), second_game().name);
}

// A foreign page that a link of the store leads the frame to gets nothing through the schemes that carry the
// user's credentials; the store's own page still does.
TEST_F(PagesWindow, AForeignPageInTheStoreFrameReachesNoSchemeOfTheClient) {
  // A second server on its own port gives the foreign page an origin different from the store's.
  fakes::HttpServer away;
  away.on("GET", "/foreign",
          fakes::Reply{200,
                       R"(<!doctype html><meta charset="utf-8"><script>
    const settled = (load) => load.then(() => "loaded", () => "refused");
    const image = (src) => settled(new Promise((resolve, reject) => {
      const img = new Image(); img.onload = resolve; img.onerror = reject; img.src = src; }));
    // A frame that WebKit refuses fires neither load nor error; the document's load waits for one it loads.
    const loaded = new Promise((resolve) => addEventListener("load", resolve));
    const frame = document.createElement("iframe");
    frame.src = "server://localhost/api/v1/foreign-frame";
    document.documentElement.append(frame);
    Promise.all([image("server://localhost/api/v1/foreign-image"), image("object://localhost/foreign-object"),
                 settled(fetch("server://localhost/api/v1/foreign-fetch", {mode: "no-cors"})), loaded])
      .then(() => { new Image().src = "/done"; });
  </script><p>foreign</p>)",
                       {{"Content-Type", "text/html; charset=utf-8"}}});
  // The store's page requests its own image first and leaves for the foreign page whether that
  // image loads or fails, so the move never depends on "x" being a readable picture.
  servers.server.on("GET", "/store",
                    fakes::Reply{200,
                                 fmt::format(R"(<!doctype html><meta charset="utf-8"><script>
    const img = new Image();
    img.onload = img.onerror = () => {{ location.href = "{}foreign"; }};
    img.src = "server://localhost/api/v1/store-image";
  </script><p>Store</p>)",
                                             away.url()),
                                 {{"Content-Type", "text/html; charset=utf-8"}}});
  // Every path has a good answer, so a request missing below was not sent to the server at all,
  // rather than sent and turned down.
  for (const char* path : {"/api/v1/store-image", "/api/v1/foreign-image", "/api/v1/foreign-frame",
                           "/api/v1/foreign-fetch", "/api/v1/client/object/foreign-object"}) {
    servers.server.on("GET", path, fakes::Reply{200, "x", {{"Content-Type", "image/png"}}});
  }
  auto client = start_signed_in();
  click(client, "a[aria-label='托凡游戏商店']");

  // The foreign page requests /done once all its attempts have settled. Without this wait, the
  // check for absent requests could pass before any attempt was made.
  ASSERT_TRUE(fakes::eventually([&] { return !away.requests("/done").empty(); }));
  // The counterpart to the checks below: the scheme does work from the store's own page.
  EXPECT_EQ(servers.server.requests("/api/v1/store-image").size(), 1u);
  // Each entry is the common start of the foreign paths registered above.
  for (const char* path : {"/api/v1/foreign", "/api/v1/client/object/foreign"}) {
    for (const auto& request : servers.server.requests(path)) ADD_FAILURE() << "reached: " << request.target;
  }
}

// The store's document is made once: visits after the first show it again, and only a new address (a game's
// page of the store) moves it.
TEST_F(PagesWindow, TheStoreKeepsItsDocumentAcrossVisits) {
  auto client = start_signed_in();
  // Counts exact paths, so that a load of /store/<id> is not taken for one of /store.
  const auto loads = [&](const std::string& path) {
    const auto requests = servers.server.requests("/store");
    return std::ranges::count_if(requests,
                                 [&](const fakes::Request& request) { return request.path() == path; });
  };
  // Tells a hidden frame ("none") from a removed one ("absent"); a frame rebuilt at each visit
  // would fail the check after leaving the store.
  const std::string shown =
      "const frame = document.querySelector(\"[data-testid='store-frame']\");"
      "return frame ? getComputedStyle(frame).display : 'absent'";
  for (int visit = 0; visit < 3; ++visit) {
    click(client, "a[aria-label='托凡游戏商店']");
    EXPECT_TRUE(fakes::eventually([&] { return client.run(shown) == R"("block")"; }));
    // Only makes sure that the first load has arrived; the exact count is checked at the end.
    EXPECT_TRUE(fakes::eventually([&] { return loads("/store") >= 1; }));
    click(client, "header nav a[href$='/library']");
    client.wait_for("[aria-label='游戏列表']");
    EXPECT_TRUE(fakes::eventually([&] { return client.run(shown) == R"("none")"; }));
  }
  const std::string game = fmt::format("[aria-label='游戏列表'] a[href$='/library/{}']", first_game().id);
  click(client, game);
  page_steps::click_text(client, "a", "查看商店");
  EXPECT_TRUE(fakes::eventually([&] { return loads(std::string("/store/") + first_game().id) == 1; }));
  // Checked last, so that it covers the three visits and the move to the game's page: a reload in
  // any of them would make it 2 or more.
  EXPECT_EQ(loads("/store"), 1);
  screenshot(client, "store-game-kept-frame.png");
}

}  // namespace
