// The web UI's sign-in and its own links in the real window.
#include <fmt/format.h>

#include "testing/ui_window.h"

namespace {

using testing::HasSubstr;

class UiWindow : public fakes::UiWindowTest {
 protected:
  UiWindow() : UiWindowTest(3) {}
};

TEST_F(UiWindow, AFreshStartConnectsAndThenOffersTheSignIn) {
  // The server answers the connection test only once the set-up page has been seen.
  const auto answer = std::make_shared<fakes::Gate>();
  server.on(
      "GET", "/api/v1",
      fakes::Reply{
          .status = 200, .body = R"({"appName":"Pellum","version":"0.3.0"})", .fault = {.gate = answer}});
  auto client = start_client();
  client.wait_for("h1");
  EXPECT_EQ(client.text("h1"), "正在连接托凡 APP");
  painted(client);
  client.screenshot(fakes::built_program("ui-setup.png"));

  answer->open();
  client.wait_for("#auth-account");
  EXPECT_EQ(client.text("form button[type=submit]"), "登录");
  EXPECT_EQ(client.run("return location.pathname"), R"("/main/auth")");
  painted(client);
  client.screenshot(fakes::built_program("ui-sign-in.png"));
}

TEST_F(UiWindow, APasswordSignInShowsTheLibrary) {
  auto client = start_client();
  sign_in(client);
  client.wait_for("aside a[href*='/library/']");
  EXPECT_EQ(client.run("return location.pathname"), R"("/main/library")");
  EXPECT_EQ(content(client, "[data-testid=game-label]"), library[0].mName);
  EXPECT_EQ(content(client, "[data-testid=status-line]"), "未安装");
  painted(client);
  client.screenshot(fakes::built_program("ui-library.png"));
}

// An address of the UI's own origin that a game's description or a page links to, and whether a click on it
// in a page loads the UI anew.
struct OwnLink {
  std::string href;
  bool loads;
};

const std::vector<OwnLink> kOwnLinks{
    {"manual.html", true},
    {"/", true},
    {"/store", true},
    {"?x=1", true},
    {"", true},
    {"#about", false},
    {"./", true},
    {"../settings", true},
    {"/main/nothing/here", true},
    {"/main/_nuxt/missing.js", false},
};
constexpr const char* kOutside = "https://example.com/manual";

// A game whose description links to each of them, and to the web; the browser is the test's own.
class UiLinks : public fakes::UiWindowTest {
 protected:
  UiLinks() : UiWindowTest(1) {
    use_test_browser();
    games::Game game = library[0];
    game.mDescription = "The manual:\n\n";
    for (std::size_t i = 0; i < kOwnLinks.size(); ++i) {
      // The renderer empties an unsafe destination.
      const std::string& href = kOwnLinks[i].href;
      game.mDescription += fmt::format("- [link {}]({})\n", i, href.empty() ? "javascript:alert(1)" : href);
    }
    game.mDescription += fmt::format("- [outside]({})\n", kOutside);
    fakes::serve_library(server, {game});
  }

  static std::string args(const std::string& text) {
    return boost::json::serialize(boost::json::array{boost::json::string(text)});
  }

  // Shows the game's page through the UI's own router (from its not-found page, by the way out that it
  // offers), and marks the page's document.
  void open_game(fakes::WindowClient& client) {
    EXPECT_TRUE(fakes::eventually([&] {
      return client.try_run("return !!document.querySelector(\"header [aria-label='关闭']\")") == "true";
    }));
    client.run(
        "if (document.querySelector('[data-testid=error-text]'))"
        "  [...document.querySelectorAll('a')].find((a) => a.textContent.trim() === 'Back to "
        "store').click()");
    EXPECT_TRUE(fakes::eventually(
        [&] { return client.run("return !document.querySelector('[data-testid=error-text]')") == "true"; }));
    client.run(
        "document.getElementById('__nuxt').__vue_app__.config.globalProperties.$router.push(arguments[0])",
        args("/library/" + library[0].id));
    client.wait_for("[data-testid=game-description] a");
    client.run("window.linkMark = 'kept'");
  }

  // The UI is in the window with its title bar, and its bridge answers.
  static void ui_answers(fakes::WindowClient& client, const std::string& what) {
    EXPECT_TRUE(fakes::eventually([&] {
      return client.try_run(
                 "return location.href.startsWith('app://localhost/') && "
                 "document.readyState === 'complete' && "
                 "!!document.querySelector(\"#__nuxt header [aria-label='关闭']\")") == "true";
    })) << what;
    EXPECT_THAT(
        client.run_async("window.__TAURI_INTERNALS__.invoke('fetch_state')"
                         ".then((s) => arguments[0](JSON.stringify(s)), (e) => arguments[0]('' + e))"),
        HasSubstr("SignedIn"))
        << what;
  }

  std::string page_path() const { return "/main/library/" + library[0].id; }
};

TEST_F(UiLinks, LinksOfTheUisOwnOriginNeverLeaveTheWindowWithoutTheUi) {
  auto client = start_client();
  sign_in(client);
  open_game(client);

  // In the description: nothing but a web link goes anywhere, and that one to the browser.
  client.run(
      "document.querySelectorAll('[data-testid=game-description] a').forEach((a, i) => a.id = 'link-' + i)");
  for (std::size_t i = 0; i <= kOwnLinks.size(); ++i) {
    const std::string what =
        i < kOwnLinks.size() ? "\"" + kOwnLinks[i].href + "\" in the description" : kOutside;
    SCOPED_TRACE(what);
    client.click("#link-" + std::to_string(i));
    ui_answers(client, what);
    EXPECT_EQ(
        client.run("return [location.pathname + location.search + location.hash, window.linkMark ?? null]"),
        "[\"" + page_path() + "\",\"kept\"]")
        << what;
  }
  const std::string outside_once = fmt::format("{}\n", kOutside);
  EXPECT_TRUE(fakes::eventually([&] { return browser_links() == outside_once; })) << browser_links();

  // In a page: the same links load the UI anew, or leave it as it was.
  for (std::size_t i = 0; i < kOwnLinks.size(); ++i) {
    const OwnLink& link = kOwnLinks[i];
    const std::string what = "\"" + link.href + "\" in the page";
    open_game(client);
    client.run(
        "document.getElementById('page-link')?.remove();"
        "const link = document.createElement('a'); link.id = 'page-link'; link.textContent = 'a link';"
        "link.setAttribute('href', arguments[0]);"
        "link.style = 'position: fixed; left: 40px; bottom: 40px; z-index: 100000; color: white';"
        "document.body.append(link);",
        args(link.href));
    SCOPED_TRACE(what);
    client.click("#page-link");
    if (link.loads) {
      EXPECT_TRUE(fakes::eventually([&] {
        return client.try_run("return window.linkMark ?? null") == "null";
      })) << what;
    } else if (link.href.starts_with("/main/_nuxt/")) {
      EXPECT_TRUE(fakes::eventually([&] {
        return fakes::file_text(data_root / "pellum.log").contains("missing.js: not found");
      })) << what;
    }
    ui_answers(client, what);
    if (!link.loads) {
      EXPECT_EQ(client.run("return window.linkMark ?? null"), R"("kept")") << what;
    }
    painted(client);
    client.screenshot(fakes::built_program(fmt::format("ui-own-link-{}.png", i)));
  }
  EXPECT_EQ(browser_links(), std::string(kOutside) + "\n");
}

}  // namespace
