// What a user sees on every screen, in the real window against the demo's servers: the page-loading bar
// ends, leaving the error page gives back a working UI, the header fits the smallest window, dialogs tab in
// screen order, and texts are shown as the server sends them.
#include <fmt/core.h>

#include <boost/json.hpp>

#include "common/files.h"
#include "frontend/window_tests/page_steps.h"

namespace {

using page_steps::click;
using page_steps::first_game;
using page_steps::json_args;
using page_steps::screenshot;
using page_steps::text;

// The app's own router, for pages that no link on screen leads to, and its Nuxt application.
constexpr const char* kRouter =
    "document.getElementById('__nuxt').__vue_app__.config.globalProperties.$router";
constexpr const char* kNuxt = "document.getElementById('__nuxt').__vue_app__.config.globalProperties.$nuxt";

void go(fakes::WindowClient& client, const std::string& path) {
  client.run(std::string(kRouter) + ".push(arguments[0])", json_args({path}));
}

// Sends an event through the native side to every listener of the page, as the native side's own are sent.
void emit(fakes::WindowClient& client, const std::string& event, const std::string& payload) {
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:event|emit', {event: arguments[0], "
                             "payload: arguments[1]}).then(() => arguments[2]('sent'), arguments[2])",
                             json_args({event, payload})),
            R"("sent")");
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t at) {
      return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
    };
    const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (std::size_t k = 0; k < 4; ++k) {
      out += i + k <= bytes.size() ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// How much the brightness varies, on a picture of the window, inside the box of each element that `selector`
// finds: text and icons vary it, a part of the page that was never painted leaves the background flat.
std::string contrast_on_screen(fakes::WindowClient& client, const std::string& selector) {
  const auto png = fakes::built_program("contrast.png");
  client.screenshot(png);
  const auto bytes = common::read_file(png);
  if (!bytes) return "no picture";
  return client.run_async(R"(
    const [selector, picture, done] = arguments;
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const scale = image.width / innerWidth;
      done([...document.querySelectorAll(selector)].map((element) => {
        const box = element.getBoundingClientRect();
        const { data } = context.getImageData(box.x * scale, box.y * scale, Math.max(1, box.width * scale), Math.max(1, box.height * scale));
        let low = 255, high = 0;
        for (let i = 0; i < data.length; i += 4) {
          const luma = 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
          low = Math.min(low, luma);
          high = Math.max(high, luma);
        }
        return Math.round(high - low);
      }));
    };
    image.onerror = () => done("undecodable");
    image.src = "data:image/png;base64," + picture;)",
                          json_args({selector, base64(*bytes)}));
}

class UiFaultsWindow : public page_steps::DemoWindowTest {
 protected:
  // Waits until `selector` shows (after `path` is opened, when one is given) and answers whether the
  // page-loading bar is "gone" one second later.
  static std::string bar_a_second_after(fakes::WindowClient& client, const std::string& path,
                                        const std::string& selector) {
    return client.run_async(std::string("const [path, selector, done] = arguments; if (path) ") + kRouter +
                                R"(.push(path);
      const deadline = performance.now() + 20000;
      const shown = () => {
        if (document.querySelector(selector)) {
          // The error page replaces the whole application, bar and all.
          setTimeout(() => {
            const opacity = document.querySelector(".nuxt-loading-indicator")?.style.opacity ?? "0";
            done(opacity === "0" ? "gone" : `opacity ${opacity}`);
          }, 1000);
        } else if (performance.now() > deadline) {
          done("never shown: " + selector);
        } else {
          requestAnimationFrame(shown);
        }
      };
      shown();)",
                            json_args({path, selector}));
  }
};

TEST_F(UiFaultsWindow, ThePageLoadingBarEndsOnEveryRouteFamily) {
  auto client = start_client();
  EXPECT_EQ(bar_a_second_after(client, "", "#auth-password"), R"("gone")") << "on /auth";
  sign_in(client);

  const std::string game = std::string("/library/") + first_game().id;
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"", "[aria-label='游戏列表'] a[href$='/library/" + std::string(first_game().id) + "']"},
      {game, "#library-action-dock [data-testid='status-primary']"},
      {"/queue", ".queue-page"},
      {"/settings", "[aria-label='Sidebar']"},
      {"/settings/downloads", "[data-testid='install-dirs']"},
      {"/store", "[data-testid='store-frame']"},
      {"/library", "[aria-label='游戏列表']"},
      {"/no-such-page", "[data-testid='error-text']"},
  };
  for (const auto& [path, selector] : pages) {
    EXPECT_EQ(bar_a_second_after(client, path, selector), R"("gone")")
        << "on " << (path.empty() ? "/library" : path);
  }
}

TEST_F(UiFaultsWindow, ThePageLoadingBarIsDrawnBeneathDialogs) {
  auto client = start_on_game(first_game());
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
  // A page load that has not ended yet: the bar shows once the load has taken 200 ms.
  client.run(std::string(kNuxt) + ".callHook('page:loading:start')");
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run("return document.querySelector('.nuxt-loading-indicator').style.opacity") == R"("1")";
  }));
  screenshot(client, "loading-bar-under-dialog.png");
  // Painting order at the top of the document: the outermost positioned box that sets a z-index decides.
  EXPECT_EQ(client.run(R"(
    const level = (element) => {
      let z = 0;
      for (let e = element; e && e !== document.documentElement; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.position !== "static" && style.zIndex !== "auto") z = Number(style.zIndex);
      }
      return z;
    };
    const bar = level(document.querySelector(".nuxt-loading-indicator"));
    const dialog = level(document.querySelector("[data-testid='install-dialog']"));
    return bar < dialog ? "beneath" : `bar ${bar} over dialog ${dialog}`;)"),
            R"("beneath")");
  client.run(std::string(kNuxt) + ".callHook('page:loading:end')");
}

TEST_F(UiFaultsWindow, LeavingTheErrorPageGivesBackAWorkingUi) {
  auto client = start_signed_in();
  go(client, "/no-such-page");
  client.wait_for("[data-testid='error-text']");
  EXPECT_EQ(text(client, "[data-testid='error-text']"), "Page not found: /no-such-page");
  screenshot(client, "error-page.png");

  client.run(
      "[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Back to store').click()");
  client.wait_for("[data-testid='store-frame'], [aria-label='游戏列表']");
  EXPECT_EQ(client.run(std::string("return ") + kRouter + ".currentRoute.value.path"), R"("/store")");
  EXPECT_EQ(client.run("return document.querySelector(\"[data-testid='store-frame']\") !== null"), "true");

  // Events are delivered in order: once the second one's modal shows, every listener of the first has run.
  emit(client, "download_error", "first");
  emit(client, "download_error", "second");
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run("return document.body.textContent.includes('your game: \"second\"')") == "true";
  }));
  EXPECT_EQ(client.run("return [...document.querySelectorAll('#__nuxt p')].filter((p) => "
                       "p.textContent.includes('your game: \"first\"')).length"),
            "1");
  screenshot(client, "after-error-page-modals.png");
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run(R"(
      const modal = document.querySelector(".fixed > [role=dialog]");
      modal?.querySelector("button").click();
      return !modal;)") == "true";
  }));

  // The library, its refresh and the game's dock work again.
  click(client, "header nav a[href$='/library']");
  const std::string link = fmt::format("[aria-label='游戏列表'] a[href$='/library/{}']", first_game().id);
  client.wait_for(link);
  servers.server.forget_requests();
  click(client, "button[aria-label='刷新游戏库']");
  EXPECT_TRUE(
      fakes::eventually([&] { return !servers.server.requests("/api/v1/client/user/library").empty(); }));
  client.wait_for(link);
  click(client, link);
  client.wait_for("#library-action-dock [data-testid='status-primary']");
  EXPECT_EQ(text(client, "[data-testid='game-title']"), first_game().name);
  screenshot(client, "after-error-page-game.png");
  // On screen, not only in the document: the list's labels, its refresh button and the dock's button.
  const boost::json::array contrasts =
      boost::json::parse(contrast_on_screen(client,
                                            "[aria-label='游戏列表'] [data-testid='game-label'], "
                                            "button[aria-label='刷新游戏库'], #library-action-dock "
                                            "[data-testid='status-primary']"))
          .as_array();
  EXPECT_FALSE(contrasts.empty());
  for (const auto& contrast : contrasts)
    EXPECT_GT(contrast.to_number<double>(), 60) << boost::json::serialize(contrasts);
}

TEST_F(UiFaultsWindow, AWebProcessThatEndsAgainSoonShowsWhyAndBackToStoreLeadsThere) {
  auto client = start_signed_in();
  const std::string route = std::string("return ") + kRouter + ".currentRoute.value.path";
  ASSERT_TRUE(client.end_web_processes());
  // The UI comes back as a start brings it: the signed-in user's library.
  EXPECT_TRUE(fakes::eventually([&] { return client.try_run(route) == R"("/library")"; }));
  client.wait_for("[aria-label='游戏列表']");
  // Its process ends too, soon after: the UI's error page says what happened.
  ASSERT_TRUE(client.end_web_processes());
  EXPECT_TRUE(fakes::eventually([&] {
    return client.try_run(
               "return document.querySelector(\"[data-testid='error-text']\")?.textContent.trim() ?? null") ==
           R"("The window's web process ended unexpectedly.")";
  }));
  EXPECT_EQ(client.run("return document.querySelector('main p').textContent.trim()"), R"("500")");
  screenshot(client, "error-page-web-process.png");

  client.run(
      "[...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Back to store').click()");
  client.wait_for("[data-testid='store-frame']");
  EXPECT_TRUE(fakes::eventually([&] { return client.run(route) == R"("/store")"; }));
  // The start-up ran, late, and left the user where they went: the UI answers events.
  emit(client, "download_error", "late");
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run("return document.body.textContent.includes('your game: \"late\"')") == "true";
  }));
  EXPECT_EQ(client.run(route), R"("/store")");
  screenshot(client, "store-after-web-process-error.png");
}

TEST_F(UiFaultsWindow, TheStoreFrameTalksToTheClientButCannotMoveTheWindowsPage) {
  // A store page that asks for a game's status, tells the page what it heard and, on a click, tries to take
  // the window to a blank page before it loads itself again.
  servers.server.on("GET", "/store",
                    fakes::Reply{200,
                                 fmt::format(R"html(<!doctype html><script>
      addEventListener("message", (event) => parent.postMessage({{heard: event.data}}, "*"));
      parent.postMessage({{type: "tolvane-store-status", id: "{}"}}, "*");
      parent.postMessage("loaded", "*");
    </script><button id="way" onclick="try {{ top.location = 'about:blank' }} finally {{ location.reload() }}">blank</button>)html",
                                             first_game().id),
                                 {{"Content-Type", "text/html"}}});
  auto client = start_signed_in();
  client.run("window.frameSaid = []; addEventListener('message', (event) => frameSaid.push(event.data))");
  go(client, "/store");
  // The frame's window messages reach the client, and its answer reaches the frame.
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run("return JSON.stringify(frameSaid.find((said) => said.heard))") ==
           fmt::format(
               R"("{{\"heard\":{{\"type\":\"tolvane-store-status-result\",\"id\":\"{}\",\"remote\":true}}}}")",
               first_game().id);
  })) << client.run("return JSON.stringify(frameSaid)");

  client.run("frameSaid.length = 0; window.pageMark = 'kept'");
  client.click_in_frame("iframe", "#way");
  // The frame has loaded itself again, or the window's page has been replaced.
  EXPECT_TRUE(fakes::eventually([&] {
    const std::string said = client.try_run("return window.frameSaid?.includes('loaded') ?? 'replaced'");
    return said == "true" || said == R"("replaced")";
  }));
  EXPECT_EQ(client.try_run(std::string("return [location.href, window.pageMark ?? null, ") + kRouter +
                           ".currentRoute.value.path]"),
            R"(["app://localhost/main/store","kept","/store"])");
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), testing::Not(testing::HasSubstr("not the UI's")));
}

TEST_F(UiFaultsWindow, TheHeaderFitsTheSmallestAndTheDefaultWindow) {
  struct Case {
    int width, height;
    bool offline;  // With the widget that only an offline client shows.
    bool words;    // Whether the brand has room for its words besides its picture.
  };
  auto client = start_signed_in();
  for (const Case& shown : {Case{1000, 500, false, true}, Case{1536, 864, false, true},
                            Case{1000, 500, true, false}, Case{1000, 500, false, true}}) {
    const std::string name =
        fmt::format("{}x{}{}", shown.width, shown.height, shown.offline ? "-offline" : "");
    SCOPED_TRACE(name);
    client.set_rect(shown.width, shown.height);
    EXPECT_TRUE(fakes::eventually([&] {
      return client.run("return window.innerWidth") == std::to_string(shown.width);
    })) << client.run("return [window.innerWidth, window.innerHeight]");
    // The page's state as an offline start would leave it, or as the native side has it; the native side is
    // not asked to go offline.
    client.run_async(R"(
      const [offline, done] = arguments, host = window.__TAURI_INTERNALS__;
      host.invoke("fetch_state").then((text) => host.invoke("plugin:event|emit", {event: "update_state",
        payload: {...JSON.parse(text), ...(offline ? {status: "Offline"} : {})}})).then(done, done);)",
                     shown.offline ? "[true]" : "[false]");
    EXPECT_TRUE(fakes::eventually([&] {
      return client.run(
                 "return [...document.querySelectorAll('header button')].some((b) => "
                 "b.textContent.trim() === 'Offline')") == (shown.offline ? "true" : "false");
    }));
    screenshot(client, "header-" + name + ".png");
    // Every text on one line and whole, the parts side by side within the bar, and room to drag the window.
    EXPECT_EQ(page_steps::labels_not_whole(client, "header", "*"), "[]");
    EXPECT_EQ(client.run(R"(
      const header = document.querySelector("header");
      const problems = [];
      const parts = [...header.children].map((part) => part.getBoundingClientRect());
      parts.forEach((part, i) => {
        if (part.left < -0.5 || part.right > innerWidth + 0.5) problems.push(`part ${i} outside the bar`);
        if (i > 0 && part.left < parts[i - 1].right - 0.5) problems.push(`part ${i} overlaps part ${i - 1}`);
      });
      const tools = [...header.querySelector("a[aria-label='下载管理']").parentElement.children].map((t) => t.getBoundingClientRect());
      tools.forEach((tool, i) => {
        if (i > 0 && tool.left < tools[i - 1].right) problems.push(`tool ${i} overlaps tool ${i - 1}`);
      });
      // The drag area follows the navigation.
      const drag = header.querySelector(":scope > nav + div").getBoundingClientRect().width;
      if (drag < 64) problems.push(`drag area ${drag} px`);
      return problems;)"),
              "[]");
    EXPECT_EQ(client.run("return document.querySelector(\"header "
                         "[data-testid='brand-words']\").getClientRects().length > 0"),
              shown.words ? "true" : "false");
  }
}

// At the smallest size the window allows, each page still shows its buttons, links, tabs, headings and field
// labels whole.
TEST_F(UiFaultsWindow, EveryPageShowsItsLabelsWholeAtTheSmallestWindow) {
  const auto check = [](fakes::WindowClient& client, const std::string& name, const std::string& selector) {
    SCOPED_TRACE(name);
    client.wait_for(selector);
    screenshot(client, "smallest-" + name + ".png");
    EXPECT_EQ(page_steps::labels_not_whole(client, "#__nuxt",
                                           "button, a, [role=tab], label, th, dt, h1, h2, h3, summary, "
                                           "[data-testid='download-panel-line']"),
              "[]");
  };
  // Held until the set-up page has been looked at.
  const auto gate = std::make_shared<fakes::Gate>();
  servers.server.on("GET", "/api/v1",
                    fakes::Reply{200, R"({"appName":"Pellum","version":"0.3.0"})", {}, {.gate = gate}});
  start_keyring();
  auto client = start_client();
  client.set_rect(1000, 500);
  check(client, "setup", "h1");
  gate->open();
  check(client, "sign-in", "#auth-password");
  sign_in(client);
  check(client, "library", "[aria-label='游戏列表']");

  // An installed game shows the whole action bar, the update button with it, beside a download under way.
  const auto download = [&](const demo::SampleGame& game) {
    return client.run_async(
        "window.__TAURI_INTERNALS__.invoke('download_game', {gameId: arguments[0], versionId: arguments[1], "
        "targetPlatform: 'Linux', installDir: 0, enableUpdates: true}).then(arguments[2], arguments[2])",
        json_args({game.id, demo::version_id(game)}));
  };
  // On the game's page before its install ends: the library's reload after an install leaves a page that was
  // opened meanwhile for the library itself.
  go(client, std::string("/library/") + first_game().id);
  client.wait_for("#library-action-dock [data-testid='status-primary']");
  EXPECT_EQ(download(first_game()), "null");
  client.wait_for("#library-action-dock [data-status='Installed']");
  // Slow enough that the download is still under way when a loaded machine gets to look, and done within the
  // minute over which the client judges a depot's rate.
  servers.depot.set_profile({.fault = {.bytes_per_second = 20}});
  EXPECT_EQ(download(page_steps::second_game()), "null");
  EXPECT_TRUE(page_steps::text_becomes(client, "[data-testid='download-panel-line'] b",
                                       page_steps::second_game().name));
  check(client, "game", "#library-action-dock [data-testid='status-primary']");
  click(client, "button[aria-label='好友和聊天']");
  check(client, "contacts", "[data-test='friend-count']");
  click(client, "button[aria-label='好友和聊天']");
  // Each page by what it shows once it is there.
  const std::vector<std::tuple<std::string, std::string, std::string>> pages = {
      {"/queue", ".queue-page", ""},
      {"/store", "[data-testid='store-frame']", ""},
      {"/settings", "[aria-label='Sidebar']", "Start with system"},
      {"/settings/interface", "[aria-label='Sidebar']", "Under construction"},
      {"/settings/downloads", "[data-testid='install-dirs']", "Maximum Download Threads"},
      {"/settings/account", "[aria-label='Sidebar']", "Sign out of your Pellum account on this device"},
      {"/settings/debug", "[aria-label='Sidebar']", "Debug Information"},
      {"/no-such-page", "[data-testid='error-text']", ""},
  };
  for (const auto& [path, selector, shown] : pages) {
    go(client, path);
    if (!shown.empty()) {
      EXPECT_TRUE(page_steps::shows(client, shown)) << path;
    }
    std::string name = path.substr(1);
    std::ranges::replace(name, '/', '-');
    check(client, name, selector);
    // With what the page says of a thread count it does not save.
    if (path == "/settings/downloads") {
      page_steps::type(client, "#max-threads", "");
      page_steps::click_text(client, "button", "Save Changes");
      client.wait_for("#max-threads[aria-invalid='true']");
      client.run("document.querySelector('#max-threads').scrollIntoView({block: 'center'})");
      check(client, "settings-downloads-refused", "#max-threads[aria-invalid='true']");
    }
  }
}

TEST_F(UiFaultsWindow, DialogsTabInTheOrderTheyShowOnScreen) {
  // Tab order (positive tabindex first, then the document's order) against reading order on screen: each
  // next stop lies on a later row, or on the same row further right.
  const auto tab_order = [](fakes::WindowClient& client, const std::string& dialog) {
    client.wait_for(dialog);
    client.run_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](null)))");
    return client.run(R"(
      const dialog = document.querySelector(arguments[0]);
      const stops = [...dialog.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")]
        // A disabled button is a stop once it is enabled: it takes its place in the order all the same.
        .filter((e) => e.tabIndex >= 0 && e.getClientRects().length)
        // The focus trap's guards only hand focus on; no one sees them.
        .filter((e) => !e.hasAttribute("data-headlessui-focus-guard"))
        .map((e, i) => ({ e, i }))
        .sort((a, b) => (a.e.tabIndex || Infinity) - (b.e.tabIndex || Infinity) || a.i - b.i)
        .map(({ e }) => ({ label: e.getAttribute("aria-label") || e.textContent.trim(), box: e.getBoundingClientRect() }));
      const wrong = [];
      stops.forEach((stop, i) => {
        if (i === 0) return;
        const before = stops[i - 1].box, box = stop.box;
        const sameRow = box.top < before.bottom && before.top < box.bottom;
        if (sameRow ? box.left < before.right : box.top < before.bottom) wrong.push(`${stops[i - 1].label} -> ${stop.label}`);
      });
      return wrong;)",
                      json_args({dialog}));
  };

  auto client = start_on_game(first_game());
  click(client, "[data-testid='status-primary']");
  client.wait_for("[data-testid='install-dialog'] [data-testid='install-dir-button']");
  EXPECT_EQ(tab_order(client, "[role=dialog]:has([data-testid='install-dialog'])"), "[]") << "install dialog";
  screenshot(client, "install-dialog.png");
  client.run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");

  emit(client, "launch_external_error", first_game().id);
  EXPECT_EQ(tab_order(client, ".fixed > [role=dialog]"), "[]") << "confirmation";
  client.run(
      "[...document.querySelectorAll('.fixed > [role=dialog] button')].find((b) => "
      "b.textContent.trim() === 'Cancel').click()");

  go(client, "/settings/downloads");
  client.wait_for("[data-testid='install-dirs']");
  client.run(
      "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add new "
      "directory').click()");
  EXPECT_EQ(tab_order(client, "[role=dialog]:has([data-testid='add-dir-dialog'])"), "[]") << "add directory";
  screenshot(client, "add-directory-dialog.png");
}

TEST_F(UiFaultsWindow, ACollectionIsHeadedByItsNameAsTheServerSendsIt) {
  auto client = start_signed_in();
  client.wait_for("[aria-label='游戏列表'] section");
  // innerText is what the page shows, styles applied.
  EXPECT_EQ(client.run("return [...document.querySelectorAll(\"[aria-label='游戏列表'] section > button\")]"
                       ".map((heading) => heading.innerText.trim())"),
            R"(["全部游戏","Favourites"])");
}

}  // namespace
