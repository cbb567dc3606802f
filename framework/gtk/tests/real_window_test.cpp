#include <fmt/core.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <boost/json.hpp>
#include <set>

#include "framework/access.h"
#include "testing/http_server.h"
#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// The test page (framework/tests/fixture_ui) in the real program.
const fakes::WindowClient::Options kFixture{.program = "pellum_fixture_client"};

class RealWindow : public fakes::RealWindowTest {
 protected:
  fakes::WindowClient start() {
    auto client = start_client(kFixture);
    client.wait_for("#greeting");
    // Every listener of the page is registered.
    client.run_async("window.fixtureReady.then(() => arguments[0]())");
    return client;
  }
};

class WithoutTray : public fakes::RealWindowTest {
 protected:
  WithoutTray() : RealWindowTest(false) {}
};

TEST_F(RealWindow, IsTheMainWindowWithItsTitleSizeAndMinimum) {
  auto client = start();
  EXPECT_EQ(client.text("#greeting"), "托凡游戏");
  EXPECT_EQ(client.run("return location.href"), R"("app://localhost/main")");
  // An image of the embedded files, stored as it is.
  EXPECT_EQ(client.run_async("const image = document.getElementById('pixel');"
                             "image.decode().then(() => arguments[0](image.naturalWidth))"),
            "2");
  const fakes::WindowRect rect = client.rect();
  EXPECT_EQ(rect.width, 1536);
  EXPECT_EQ(rect.height, 864);
  const fakes::WindowRect small = client.set_rect(400, 300);
  EXPECT_EQ(small.width, 1000);
  EXPECT_EQ(small.height, 500);
  EXPECT_EQ(client.run("return [window.innerWidth, window.innerHeight]"), "[1000,500]");
  client.set_rect(1536, 864);
  client.screenshot(fakes::built_program("real-window.png"));
}

TEST_F(RealWindow, APageInvokesCommandsAndReceivesEvents) {
  auto client = start();
  // An application command, through the dispatcher.
  const std::string state = client.run_async(
      "window.__TAURI_INTERNALS__.invoke('fetch_state').then(arguments[0], (e) => arguments[0]('error: ' + "
      "e))");
  EXPECT_THAT(state, HasSubstr("NotConfigured"));
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('no_such').catch(arguments[0])"),
            R"("Command no_such not found")");
  // A built-in, and one the access table does not grant.
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|hostname').catch(arguments[0])"),
            R"("Command plugin:os|hostname not allowed by ACL")");
  // An event that the page emits comes back to its listener, with its payload as a value.
  client.run_async(
      "window.__TAURI_INTERNALS__.invoke('plugin:event|emit', {event: 'fixture/echo', payload: {n: 1}})"
      ".then(() => arguments[0]())");
  client.wait_for("#events:not(:empty)");
  EXPECT_EQ(client.run("return window.fixtureEvents.map((m) => [m.event, m.payload])"),
            R"([["fixture/echo",{"n":1}]])");
}

// Every built-in that the page is granted is one that this host answers, none a name that only fails.
TEST_F(RealWindow, EveryGrantedBuiltInIsAnsweredByTheHost) {
  auto client = start();
  // Left out: those that change the window or wait for a dialog.
  const std::set<std::string> acting = {"plugin:window|close",
                                        "plugin:window|minimize",
                                        "plugin:window|maximize",
                                        "plugin:window|toggle_maximize",
                                        "plugin:window|internal_toggle_maximize",
                                        "plugin:dialog|open",
                                        "plugin:dialog|save",
                                        "plugin:dialog|message",
                                        "plugin:dialog|ask",
                                        "plugin:dialog|confirm"};
  boost::json::array keys;
  for (const auto& [key, grants] : framework::access::build_table().allowed) {
    if (!acting.contains(key)) keys.emplace_back(key);
  }
  ASSERT_FALSE(keys.empty());
  const std::string unanswered = client.run_async(fmt::format(R"(
    const host = window.__TAURI_INTERNALS__;
    Promise.all({}.map((key) => host.invoke(key).then(
        () => null, (error) => (String(error).endsWith(" is not available in this client") ? key : null))))
      .then((all) => arguments[0](all.filter(Boolean)));)",
                                                              boost::json::serialize(keys)));
  EXPECT_EQ(unanswered, "[]");
}

// A reply made on the main thread may go at once, but never ahead of the events sent before it: each of a
// run of commands that emit hears its own event before its reply.
TEST_F(RealWindow, AnEventSentBeforeAReplyArrivesBeforeIt) {
  auto client = start();
  const std::string answer = client.run_async(R"(
    const done = arguments[0];
    const host = window.__TAURI_INTERNALS__;
    const heard = [];
    host.invoke("plugin:event|listen",
        {event: "fixture/order", target: {kind: "Any"}, handler: host.transformCallback((m) => heard.push(m.payload))})
      .then(async () => {
        const early = [];
        for (let i = 0; i < 50; i++) {
          await host.invoke("plugin:event|emit", {event: "fixture/order", payload: i});
          if (!heard.includes(i)) early.push(i);
        }
        done(early);
      });)");
  EXPECT_EQ(answer, "[]");
}

// A page that subscribes to many events at once sends them in one message with the command that follows:
// each subscription is answered on its own, is made before that command runs, and hears its events until it
// ends.
TEST_F(RealWindow, SubscriptionsTravelTogetherWithTheNextCommand) {
  auto client = start();
  const std::string answer = client.run_async(R"(
    const done = arguments[0];
    const handler = window.webkit.messageHandlers.pellum;
    const post = handler.postMessage.bind(handler);
    let messages = 0;
    handler.postMessage = (text) => (messages++, post(text));
    const host = window.__TAURI_INTERNALS__;
    const heard = [];
    const subscribe = (event) => host.invoke("plugin:event|listen",
        {event, target: {kind: "Any"}, handler: host.transformCallback((m) => heard.push(m.event))});
    const subscriptions = Array.from({length: 100}, (_, i) => subscribe("fixture/many-" + i));
    const refused = subscribe("").catch((error) => "refused: " + error);
    const emit = (event) => host.invoke("plugin:event|emit", {event, payload: null});
    const heardAll = (events) => new Promise((resolve) => {
      const look = () => events.every((e) => heard.includes(e)) ? resolve() : setTimeout(look, 10);
      look();
    });
    emit("fixture/many-7").then(async () => {
      const sent = messages;
      const ids = await Promise.all(subscriptions);
      await heardAll(["fixture/many-7"]);
      await host.invoke("plugin:event|unlisten", {event: "fixture/many-3", eventId: ids[3]});
      await emit("fixture/many-3");
      await emit("fixture/many-4");
      await heardAll(["fixture/many-4"]);
      done({sent, distinct: new Set(ids).size, refused: await refused, heard});
    });)");
  EXPECT_EQ(answer, R"({"sent":1,"distinct":100,"refused":"refused: invalid args for plugin:event|listen",)"
                    R"("heard":["fixture/many-7","fixture/many-4"]})");
}

// What the client hands WebKit for an event is its own to drop: events of a large payload, heard one after
// another, leave the client's resident memory where it was.
TEST_F(RealWindow, AnEventLeavesNothingOfItselfInTheClient) {
  // A sanitized client would otherwise hold what it frees in quarantine, a few hundred MiB of it.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", ((sanitizer ? std::string(sanitizer) + ":" : "") + "quarantine_size_mb=0").c_str(),
           1);
  auto client = start();
  const auto resident_mib = [&] {
    std::ifstream status("/proc/" + std::to_string(client.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0.0;
  };
  constexpr int kEvents = 24;
  constexpr int kPayloadMib = 4;
  const auto emit = [&](int events) {
    return client.run_async(R"(
      const [events, mib, done] = arguments;
      const host = window.__TAURI_INTERNALS__;
      const payload = "x".repeat(mib << 20);
      let heard = 0, next = () => {};
      const handler = host.transformCallback((message) => { heard += message.payload.length === payload.length; next(); });
      host.invoke("plugin:event|listen", {event: "fixture/large", target: {kind: "Any"}, handler}).then(async (id) => {
        for (let sent = 0; sent < events; ++sent) {
          const arrived = new Promise((resolve) => { next = resolve; });
          await host.invoke("plugin:event|emit", {event: "fixture/large", payload});
          await arrived;
        }
        await host.invoke("plugin:event|unlisten", {event: "fixture/large", eventId: id});
        done(heard);
      });)",
                            fmt::format("[{},{}]", events, kPayloadMib));
  };
  // The first ones settle what the client keeps for any event.
  ASSERT_EQ(emit(2), "2");
  const double before = resident_mib();
  ASSERT_EQ(emit(kEvents), std::to_string(kEvents));
  const double after = resident_mib();
  EXPECT_LT(after - before, kEvents * kPayloadMib / 2) << before << " MiB before, " << after << " MiB after";
}

// In the tray the page is hidden and holds its timers back; a subscription made there alone is made too.
TEST_F(RealWindow, AHiddenPageSubscribesToo) {
  auto client = start();
  client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:window|close').then(() => arguments[0]())");
  ASSERT_TRUE(
      fakes::eventually([&] { return client.run("return document.visibilityState") == R"("hidden")"; }));
  EXPECT_EQ(client.run_async(R"(
    const done = arguments[0];
    const host = window.__TAURI_INTERNALS__;
    const handler = host.transformCallback((message) => done(message.payload));
    host.invoke("plugin:event|listen", {event: "fixture/hidden", target: {kind: "Any"}, handler})
      .then(() => host.invoke("plugin:event|emit", {event: "fixture/hidden", payload: "heard"}));)"),
            R"("heard")");
}

TEST_F(RealWindow, AFrameOfAnotherOriginCannotInvokeAnything) {
  auto client = start();
  // The frame finds the message handler, but has no key and no bridge of its own.
  const std::string answer = client.run_async(R"(
    const done = arguments[0];
    const frame = document.createElement("iframe");
    frame.src = "data:text/html," + encodeURIComponent(`<script>
      const handler = window.webkit.messageHandlers.pellum;
      const tries = [{hello: true}, {key: "0".repeat(32), cmd: "plugin:event|emit",
                                    payload: {event: "fixture/echo", payload: "from the frame"}}];
      Promise.allSettled(tries.map((t) => handler.postMessage(JSON.stringify(t)))).then((all) =>
        parent.postMessage([typeof window.__TAURI_INTERNALS__, ...all.map((o) => o.status)], "*"));
    </script>`);
    window.addEventListener("message", (event) => done(event.data));
    document.body.append(frame);)");
  EXPECT_EQ(answer, R"(["undefined","rejected","rejected"])");
  EXPECT_EQ(client.run("return window.fixtureEvents.length"), "0");
  // The page's own calls still work.
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
}

// Every frame finds the message handler. One that posts without end for seconds adds a line or two to the
// log, not one for each message, and the page's own calls go on answering meanwhile.
TEST_F(RealWindow, AFrameThatPostsWithoutEndHardlyGrowsTheLog) {
  auto client = start();
  const fs::path log = data_root / "pellum.log";
  const auto before = fs::file_size(log);
  const std::string answer = client.run_async(R"(
    const done = arguments[0];
    const frame = document.createElement("iframe");
    frame.src = "data:text/html," + encodeURIComponent(`<script>
      const handler = window.webkit.messageHandlers.pellum;
      const tries = [JSON.stringify({hello: true}), JSON.stringify({key: "0".repeat(32), cmd: "plugin:os|platform"}),
                     7, "{"];
      const end = Date.now() + 5000;
      let sent = 0;
      const burst = () => {
        for (let i = 0; i < 100; i++) handler.postMessage(tries[sent++ % tries.length]).catch(() => {});
        Date.now() < end ? setTimeout(burst) : parent.postMessage(sent, "*");
      };
      burst();
    </script>`);
    let answered = 0;
    let posting = true;
    const ask = () => window.__TAURI_INTERNALS__.invoke("plugin:os|platform").then((platform) => {
      if (platform === "linux") answered++;
      if (posting) ask();
    });
    window.addEventListener("message", (event) => {
      posting = false;
      done([event.data > 1000, answered > 0]);
    });
    document.body.append(frame);
    ask();)");
  EXPECT_EQ(answer, "[true,true]");
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
  EXPECT_LT(fs::file_size(log) - before, 4096u);
  // When the page ends, the log tells how many went unlogged.
  client.run("location.reload()");
  EXPECT_TRUE(fakes::eventually([&] {
    return fakes::file_text(log).find("more messages from the page", before) != std::string::npos;
  }));
  EXPECT_THAT(fakes::file_text(log).substr(before),
              testing::ContainsRegex("refused [0-9]{4,} more messages from the page"));
  EXPECT_LT(fs::file_size(log) - before, 4096u);
}

TEST_F(RealWindow, ASecondStartHandsItsLinkOverAndEnds) {
  auto client = start();
  EXPECT_EQ(start_again({"pellum://handshake/abc/def"}, "pellum_fixture_client"), 0);
  client.wait_for("#events:not(:empty)");
  EXPECT_EQ(client.run("return window.fixtureEvents.map((m) => [m.event, m.payload])"),
            R"([["deep-link://new-url",["pellum://handshake/abc/def"]]])");
  EXPECT_EQ(client.run_async(
                "window.__TAURI_INTERNALS__.invoke('plugin:deep-link|get_current').then(arguments[0])"),
            R"(["pellum://handshake/abc/def"])");

  // Anything but one link of our scheme changes nothing.
  EXPECT_EQ(start_again({}, "pellum_fixture_client"), 0);
  EXPECT_EQ(start_again({"pellum://a", "pellum://b"}, "pellum_fixture_client"), 0);
  EXPECT_EQ(start_again({"https://example.com/"}, "pellum_fixture_client"), 0);
  EXPECT_EQ(client.run("return window.fixtureEvents.length"), "1");
}

TEST_F(RealWindow, ClosingHidesTheWindowToTheTrayWithItsPageKept) {
  auto client = start();
  client.run("document.getElementById('notes').value = 'kept'");
  client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:window|close').then(() => arguments[0]())");
  EXPECT_TRUE(
      fakes::eventually([&] { return client.run("return document.visibilityState") == R"("hidden")"; }));
  ASSERT_TRUE(click_tray("Open"));
  EXPECT_TRUE(
      fakes::eventually([&] { return client.run("return document.visibilityState") == R"("visible")"; }));
  EXPECT_EQ(client.run("return document.getElementById('notes').value"), R"("kept")");
  EXPECT_TRUE(client.running());
}

TEST_F(RealWindow, WhenItsWebProcessEndsTheWindowLoadsTheUiAgain) {
  auto client = start();
  client.run("history.pushState(null, '', '/main/settings'); window.fixtureMark = 'the old page'");
  ASSERT_TRUE(client.end_web_processes());

  // A fresh load at the start path, whose bridge answers and whose listeners get events.
  EXPECT_TRUE(fakes::eventually([&] {
    return client.try_run("return [location.href, window.fixtureMark ?? null, !!window.fixtureReady]") ==
           R"(["app://localhost/main",null,true])";
  }));
  client.run_async("window.fixtureReady.then(() => arguments[0]())");
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
  client.run_async(
      "window.__TAURI_INTERNALS__.invoke('plugin:event|emit', {event: 'fixture/echo', payload: 2})"
      ".then(() => arguments[0]())");
  client.wait_for("#events:not(:empty)");
  EXPECT_EQ(client.run("return window.fixtureEvents.map((m) => [m.event, m.payload])"),
            R"([["fixture/echo",2]])");
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"),
              HasSubstr("the web process crashed; loading the UI again"));
  EXPECT_TRUE(client.running());
}

// Ends the page's process once the page at `address` is there, and waits until the driver can drive the page
// that comes after it.
void end_on(fakes::WindowClient& client, const std::string& address) {
  EXPECT_TRUE(fakes::eventually([&] {
    return client.try_run("return [location.href, !!document.getElementById('greeting')]") ==
           "[" + boost::json::serialize(boost::json::string(address)) + ",true]";
  })) << address;
  ASSERT_TRUE(client.end_web_processes());
}

// The start page with the mark on which the UI shows its error page, saying that the web process ended.
constexpr const char* kEndedPage = "app://localhost/main?web-process-ended";

// The page at `address` is there and its bridge answers: the UI's title bar still drives the window.
void shows_with_its_bridge(fakes::WindowClient& client, const std::string& address) {
  EXPECT_TRUE(fakes::eventually([&] {
    return client.try_run("return [location.href, !!document.getElementById('greeting')]") ==
           "[" + boost::json::serialize(boost::json::string(address)) + ",true]";
  })) << address;
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
}

TEST_F(RealWindow, ASecondEndSoonAfterShowsTheUisErrorPage) {
  auto client = start();
  end_on(client, "app://localhost/main");
  // The process that brought the UI back ends too, once its page is there.
  end_on(client, "app://localhost/main");
  shows_with_its_bridge(client, kEndedPage);
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), HasSubstr("showing the UI's error page"));
  client.screenshot(fakes::built_program("real-window-error.png"));
}

TEST_F(RealWindow, EndsThatGoOnQuicklyBringTheErrorPageBackAfterAPause) {
  auto client = start();
  end_on(client, "app://localhost/main");
  end_on(client, "app://localhost/main");
  end_on(client, kEndedPage);
  // Not left empty: after a pause the error page is there again, and again after a longer one.
  shows_with_its_bridge(client, kEndedPage);
  end_on(client, kEndedPage);
  shows_with_its_bridge(client, kEndedPage);
  const std::string log = fakes::file_text(data_root / "pellum.log");
  EXPECT_THAT(log, HasSubstr("3 times in a row; showing the UI's error page in 2 s"));
  EXPECT_THAT(log, HasSubstr("4 times in a row; showing the UI's error page in 4 s"));
  EXPECT_TRUE(client.running());
}

// What a start that ends for a problem of the user's folders printed; it must be no crash.
std::string output_of_failed_start(const fs::path& data_root) {
  fakes::ChildProcess program({fakes::built_program("pellum_fixture_client")},
                              fakes::ChildProcess::Output::Capture);
  std::string output;
  while (auto line = program.read_line()) output += *line + "\n";
  EXPECT_EQ(program.wait().code, 1);
  EXPECT_THAT(output, Not(HasSubstr("panicked at")));
  for (const auto& entry : fs::directory_iterator(data_root)) {
    EXPECT_FALSE(entry.path().filename().native().starts_with("crash-")) << entry.path();
  }
  return output;
}

TEST_F(WithoutTray, AWindowThatCannotBeKeptOnTheUiShowsNoPage) {
  // No folder where WebKit could keep the window's rules: neither the session's nor the cache's.
  fakes::put_file(sandbox / "runtime" / "pellum" / "rules", "");
  fakes::put_file(sandbox / "cache" / "pellum" / "rules", "");
  EXPECT_THAT(output_of_failed_start(data_root), HasSubstr("could not keep the window on the UI"));
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), HasSubstr("could not keep the window on the UI"));
}

// Without the runtime folder the second start cannot find the first; the data folder's lock stops it.
TEST_F(RealWindow, ASecondStartWithoutARuntimeFolderEndsWithAMessage) {
  auto client = start();
  fs::remove_all(sandbox / "runtime" / "pellum");
  fakes::put_file(sandbox / "runtime" / "pellum", "");
  const std::string output = output_of_failed_start(data_root);
  EXPECT_THAT(output, HasSubstr("Another Pellum is already running with the data folder"));
  EXPECT_TRUE(client.running());
}

TEST_F(WithoutTray, ClosingTheWindowEndsTheProgram) {
  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  close_and_wait(client);
}

// A browser of the test's own, which writes down each link it is given.
class WithBrowser : public RealWindow {
 protected:
  WithBrowser() { use_test_browser(); }

  std::string links() { return browser_links(); }
};

TEST_F(WithBrowser, TheWindowStaysOnTheUiAndOutsideLinksOpenInTheBrowser) {
  auto client = start();
  // One the opener takes, and a link for a window of its own.
  EXPECT_EQ(
      client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:opener|open_url', {url: 'mailto:a@b.c'})"
                       ".then(arguments[0], arguments[0])"),
      "null");
  EXPECT_TRUE(fakes::eventually([&] { return links() == "mailto:a@b.c\n"; }));
  EXPECT_EQ(client.run_async(
                "window.__TAURI_INTERNALS__.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})"
                ".catch(arguments[0])"),
            R"("Not allowed to open this URL")");
  client.run(R"(const link = document.createElement("a");
    link.id = "away"; link.textContent = "away"; link.href = "https://example.com/new"; link.target = "_blank";
    document.body.prepend(link);)");
  client.click("#away");
  EXPECT_TRUE(fakes::eventually([&] { return links().ends_with("https://example.com/new\n"); }));

  // The page itself cannot leave: the link goes to the browser, the window stays on (or comes back to) the
  // UI.
  client.run("location.href = 'https://example.com/away'");
  EXPECT_TRUE(fakes::eventually([&] { return links().ends_with("https://example.com/away\n"); }));
  // While the window goes back to the UI a script can meet the page unloading: that is no answer yet.
  EXPECT_TRUE(fakes::eventually(
      [&] { return client.try_run("return location.href") == R"("app://localhost/main")"; }));
}

// A server of web pages that the window must never show, counting what reaches it.
class WithAwayServer : public WithBrowser {
 protected:
  WithAwayServer() {
    for (const char* method : {"GET", "POST"}) {
      away.on(method, "/*", fakes::Reply{200, "<p>away</p>", {{"Content-Type", "text/html"}}});
    }
  }

  // What reached the server, as "GET /page.html".
  std::vector<std::string> requested() const {
    std::vector<std::string> all;
    for (const fakes::Request& request : away.requests())
      all.push_back(request.method + " " + request.target);
    return all;
  }

  static std::string args(const std::string& url) {
    return boost::json::serialize(boost::json::array{boost::json::string(url)});
  }

  fakes::HttpServer away;
};

// How a page may try to take the window elsewhere: a script run with the address as arguments[0], then a
// click on an element (in the frame element `frame`, when there is one), as a user would make it.
struct Way {
  std::string name;
  std::string script;
  std::string click;
  std::string frame;
};

const std::vector<Way> kWaysAway{
    {"a plain link",
     "const link = document.createElement('a'); link.id = 'way'; link.textContent = 'away';"
     "link.href = arguments[0]; document.body.prepend(link);",
     "#way"},
    {"target _top from the store frame",
     "const frame = document.createElement('iframe'); frame.id = 'store';"
     "frame.src = 'data:text/html,' + encodeURIComponent("
     "`<a id=\"way\" target=\"_top\" href=\"${arguments[0]}\">away</a>`); document.body.prepend(frame);",
     "#way", "#store"},
    {"a link to a new window in a frame sandboxed as the store's",
     "const frame = document.createElement('iframe'); frame.id = 'store';"
     "frame.sandbox = 'allow-scripts allow-same-origin allow-forms allow-popups "
     "allow-popups-to-escape-sandbox';"
     "frame.src = 'data:text/html,' + encodeURIComponent("
     "`<a id=\"way\" target=\"_blank\" href=\"${arguments[0]}\">away</a>`); document.body.prepend(frame);",
     "#way", "#store"},
    {"window.location", "location.href = arguments[0]"},
    {"a form that posts",
     "const form = document.createElement('form'); form.id = 'way'; form.method = 'post';"
     "form.action = arguments[0];"
     "form.innerHTML = '<input name=\"q\" value=\"1\"><button id=\"send\">send</button>';"
     "document.body.prepend(form);",
     "#send"},
    {"a meta refresh",
     "const meta = document.createElement('meta'); meta.httpEquiv = 'refresh';"
     "meta.content = '0;url=' + arguments[0]; document.head.append(meta);"},
    {"window.open",
     "const button = document.createElement('button'); button.id = 'way'; button.textContent = 'away';"
     "button.onclick = () => window.open(arguments[0]); document.body.prepend(button);",
     "#way"},
};

TEST_F(WithAwayServer, NoWayOfThePageShowsAnotherOriginInTheWindow) {
  auto client = start();
  // A route and state of the page's own, which any new document would lose.
  client.run(
      "history.pushState(null, '', '/main/settings'); window.fixtureMark = 'kept';"
      "document.getElementById('notes').value = 'typed'");
  std::string opened;
  for (std::size_t i = 0; i < kWaysAway.size(); ++i) {
    const Way& way = kWaysAway[i];
    const std::string url = away.url() + "page" + std::to_string(i) + ".html";
    client.run(way.script, args(url));
    if (!way.frame.empty()) {
      client.click_in_frame(way.frame, way.click);
    } else if (!way.click.empty()) {
      client.click(way.click);
    }
    // The browser gets the address; the decision came before any request.
    opened += url + "\n";
    EXPECT_TRUE(fakes::eventually([&] { return links() == opened; })) << way.name << ": " << links();
    EXPECT_THAT(requested(), IsEmpty()) << way.name;
    EXPECT_EQ(
        client.run("return [location.href, window.fixtureMark, document.getElementById('notes').value]"),
        R"(["app://localhost/main/settings","kept","typed"])")
        << way.name;
    client.run("for (const id of ['way', 'store']) document.getElementById(id)?.remove()");
  }
  // Nothing reached the server late, and each address went to the browser once.
  EXPECT_THAT(requested(), IsEmpty());
  EXPECT_EQ(links(), opened);
}

// What a user drags onto the window from another program (a web page in the browser decides what its drag
// carries) neither runs as script in the UI nor takes the window elsewhere.
TEST_F(WithAwayServer, NothingDroppedOnTheWindowRunsOrLeavesTheUi) {
  auto client = start();
  client.run(
      "history.pushState(null, '', '/main/settings'); window.fixtureMark = 'kept';"
      "document.getElementById('notes').value = 'typed'");
  const fakes::WindowRect window = client.rect();
  fakes::ChildProcess source({fakes::built_program("framework/gtk/drag_source"),
                              std::to_string(window.x + window.width + 20), "100"},
                             fakes::ChildProcess::Output::Converse);
  ASSERT_EQ(source.read_line(), "ready");
  const fs::path file = sandbox / "dropped.html";
  fakes::put_file(file, "<p>a file</p>");
  const std::string beacon = away.url() + "beacon";
  const std::string link = away.url() + "dropped.html";
  // A point of the page where nothing takes text.
  const std::string point = std::to_string(window.x + 700) + " " + std::to_string(window.y + 450);
  for (const std::string& dropped : {"javascript:fetch('" + beacon + "-void',{mode:'no-cors'});void 0",
                                     "javascript:fetch('" + beacon + "-text',{mode:'no-cors'});'replaced'",
                                     link, "file://" + file.string()}) {
    source.write_line("drag " + point + " " + dropped);
    // The window tells the other program that it takes nothing.
    EXPECT_EQ(source.read_line(), "refused") << dropped;
    EXPECT_EQ(source.read_line(), "ended") << dropped;
    EXPECT_EQ(
        client.try_run("return [location.href, window.fixtureMark, document.getElementById('notes')?.value]"),
        R"(["app://localhost/main/settings","kept","typed"])")
        << dropped;
  }
  // A request that the page makes after the drops arrives; one that a dropped script made would be there
  // before it.
  client.run_async("fetch(arguments[0], {mode: 'no-cors'}).finally(() => arguments[1]())",
                   args(away.url() + "after"));
  EXPECT_THAT(requested(), testing::ElementsAre("GET /after"));
  EXPECT_THAT(links(), testing::AnyOf("", link + "\n"));
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
  client.screenshot(fakes::built_program("real-window-drops.png"));
}

TEST_F(WithAwayServer, NoPageSavesAFileToTheDisk) {
  const auto page = [](const std::string& html) {
    return fakes::Reply{200, html, {{"Content-Type", "text/html"}}};
  };
  away.on("GET", "/attachment.html",
          fakes::Reply{200,
                       "<p>saved</p>",
                       {{"Content-Type", "text/html"},
                        {"Content-Disposition", "attachment; filename=\"attachment.html\""}}});
  away.on("GET", "/data.bin",
          fakes::Reply{200, std::string(64, 'x'), {{"Content-Type", "application/x-unknown-to-webkit"}}});
  away.on("GET", "/saved.txt", fakes::Reply{200, "saved", {{"Content-Type", "text/plain"}}});
  away.on("GET", "/links.html", page("<a id=\"way\" download=\"link.txt\" href=\"/saved.txt\">save</a>"));
  auto client = start();
  const std::string home = std::getenv("HOME");
  const auto refusals = [&] {
    const std::string log = fakes::file_text(data_root / "pellum.log");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("refused to save a response", at)) != log.npos; ++at) ++count;
    for (std::size_t at = 0; (at = log.find("refused a download", at)) != log.npos; ++at) ++count;
    return count;
  };
  const std::vector<Way> ways{
      {"a frame whose answer is an attachment",
       "const frame = document.createElement('iframe'); frame.id = 'store'; frame.src = arguments[0] + "
       "'attachment.html'; document.body.prepend(frame);"},
      {"a frame whose answer the view cannot show",
       "const frame = document.createElement('iframe'); frame.id = 'store'; frame.src = arguments[0] + "
       "'data.bin'; document.body.prepend(frame);"},
      {"a link with a download attribute in a frame",
       "const frame = document.createElement('iframe'); frame.id = 'store'; frame.src = arguments[0] + "
       "'links.html'; document.body.prepend(frame);",
       "#way", "#store"},
      {"a link with a download attribute to the page's own data",
       "const link = document.createElement('a'); link.id = 'way'; link.textContent = 'save';"
       "link.download = 'made.txt'; link.href = URL.createObjectURL(new Blob(['made']));"
       "document.body.prepend(link);",
       "#way"},
  };
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const Way& way = ways[i];
    client.run(way.script, args(away.url()));
    if (!way.frame.empty()) {
      client.click_in_frame(way.frame, way.click);
    } else if (!way.click.empty()) {
      client.click(way.click);
    }
    EXPECT_TRUE(fakes::eventually([&] { return refusals() == i + 1; })) << way.name << ": " << refusals();
    client.run("for (const id of ['way', 'store']) document.getElementById(id)?.remove()");
  }
  // What the server sent reached the window, and none of it the disk.
  EXPECT_EQ(away.requests("/attachment.html").size(), 1);
  EXPECT_EQ(away.requests("/data.bin").size(), 1);
  std::vector<std::string> saved;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.path())) {
    const std::string name = entry.path().filename().string();
    for (const char* file : {"attachment.html", "data.bin", "saved.txt", "link.txt", "made.txt"}) {
      if (name.starts_with(file)) saved.push_back(entry.path().string());
    }
  }
  EXPECT_THAT(saved, IsEmpty());
  EXPECT_FALSE(fs::exists(fs::path(home) / "Downloads"));
  EXPECT_EQ(client.run("return location.href"), R"("app://localhost/main")");
}

TEST_F(RealWindow, ABlankPageInTheTopFrameGetsNoBridge) {
  auto client = start();
  client.run("window.fixtureMark = 'the old page'");
  // A frame of another origin that may take the top frame elsewhere (the UI's own frames may not), to a page
  // that comes in without a load: WebKit tells no decision of the top frame from a frame's, so only the
  // commit shows it, on which the UI comes back.
  client.run(
      "const frame = document.createElement('iframe'); frame.id = 'away';"
      "frame.src = 'data:text/html,' + encodeURIComponent("
      "'<button id=\"way\" onclick=\"top.location = \\'about:blank\\'\">blank</button>');"
      "document.body.prepend(frame);");
  client.click_in_frame("#away", "#way");
  EXPECT_TRUE(fakes::eventually([&] {
    return client.try_run("return [location.href, window.fixtureMark ?? null, !!window.fixtureReady]") ==
           R"(["app://localhost/main",null,true])";
  }));
  const std::string log = fakes::file_text(data_root / "pellum.log");
  EXPECT_THAT(log, HasSubstr("the window showed a page that is not the UI's"));
  // The blank page had no bridge to ask the host anything with.
  EXPECT_THAT(log, Not(HasSubstr("refused a message from the page")));
}

TEST_F(WithAwayServer, AFrameStillShowsPagesOfItsOwnOrigin) {
  away.on(
      "GET", "/frame.html",
      fakes::Reply{200, "<script>location.href = '/next.html'</script>", {{"Content-Type", "text/html"}}});
  auto client = start();
  client.run(
      "const frame = document.createElement('iframe'); frame.src = arguments[0]; "
      "document.body.prepend(frame)",
      args(away.url() + "frame.html"));
  // The frame loads its page and follows that page's own navigation.
  EXPECT_TRUE(fakes::eventually([&] { return away.requests("/next.html").size() == 1; }));
  EXPECT_EQ(away.requests("/frame.html").size(), 1);
  EXPECT_EQ(client.run("return location.href"), R"("app://localhost/main")");
  EXPECT_EQ(links(), "");
}

// The edition's server, whose health check answers slowly: its head at once, then its body a few bytes a
// second, so that the whole answer comes only so long after it was asked.
class WithSlowServer : public RealWindow {
 protected:
  WithSlowServer() { setenv("EDITION_SERVER_URL", server.url().c_str(), 1); }

  static fakes::Reply health_check_taking(std::chrono::seconds late) {
    constexpr std::uint64_t kRate = 4;
    std::string body = R"({"appName":"Pellum","version":"0.3.0"})";
    body.resize(kRate * static_cast<std::uint64_t>(late.count() + 1), ' ');
    return fakes::Reply{.status = 200,
                        .body = body,
                        .fault = {.pace = std::make_shared<fakes::Pace>(kRate), .after_body_bytes = 0}};
  }

  // A check of the server from the page, whose answer the page keeps under `name`.
  static void ask(fakes::WindowClient& client, const std::string& name) {
    client.run(
        "window.late = window.late || {}; const name = arguments[0];"
        "window.__TAURI_INTERNALS__.invoke('use_remote').then((ok) => window.late[name] = {ok},"
        "                                                    (err) => window.late[name] = {err});",
        boost::json::serialize(boost::json::array{boost::json::string(name)}));
  }

  // The answer kept under `name`, once there is one: the page waits for it, untouched meanwhile, as a page
  // whose user waits would be.
  static std::string answer(fakes::WindowClient& client, const std::string& name,
                            std::chrono::seconds within) {
    client.set_script_timeout(within);
    return client.run_async(
        "const [name, done] = arguments;"
        "const look = () => window.late?.[name] ? done(window.late[name]) : setTimeout(look, 100);"
        "look();",
        boost::json::serialize(boost::json::array{boost::json::string(name)}));
  }

  fakes::HttpServer server;
};

// A command answered long after the page asked replies as one answered at once does; the reply for a page
// that has gone since is dropped, and the page that came after it goes on answering.
TEST_F(WithSlowServer, AReplyComesHoweverLateItIs) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  auto client = start();
  const std::vector<std::chrono::seconds> takes{15s, 20s, 65s};
  std::atomic<std::size_t> asked = 0;
  server.on("GET", "/api/v1", [&](const fakes::Request&) { return health_check_taking(takes[asked++]); });

  auto since = Clock::now();
  ask(client, "first");
  EXPECT_EQ(answer(client, "first", takes[0] + 30s), R"({"ok":null})");
  EXPECT_GE(Clock::now() - since, takes[0]);

  // The page goes while its command waits for the server: its process ends, and the UI comes back.
  ask(client, "gone");
  ASSERT_TRUE(fakes::eventually([&] { return asked == 2; }));
  ASSERT_TRUE(client.end_web_processes());
  EXPECT_TRUE(fakes::eventually([&] {
    return client.try_run("return !!document.getElementById('greeting') && !window.late") == "true";
  }));

  since = Clock::now();
  ask(client, "last");
  EXPECT_EQ(answer(client, "last", takes[2] + 30s), R"({"ok":null})");
  EXPECT_GE(Clock::now() - since, takes[2]);
  EXPECT_EQ(client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:os|platform').then(arguments[0])"),
            R"("linux")");
  EXPECT_TRUE(client.running());
}

// Where the session's folder cannot keep the window's rules, the user's cache folder keeps them, made for
// this user alone; the window is kept on the UI all the same.
class RulesElsewhere : public WithAwayServer, public testing::WithParamInterface<std::string> {};

TEST_P(RulesElsewhere, KeepTheWindowOnTheUi) {
  const fs::path rules = sandbox / "runtime" / "pellum" / "rules";
  const fs::path elsewhere = sandbox / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(rules.parent_path());
  if (GetParam() == "a file") {
    fakes::put_file(rules, "");
  } else {
    fs::create_directory_symlink(elsewhere, rules);
  }
  auto client = start();
  const std::string url = away.url() + "away.html";
  client.run("location.href = arguments[0]", args(url));
  EXPECT_TRUE(fakes::eventually([&] { return links() == url + "\n"; })) << links();
  EXPECT_THAT(requested(), IsEmpty());
  EXPECT_EQ(client.try_run("return location.href"), R"("app://localhost/main")");

  const fs::path kept = sandbox / "cache" / "pellum" / "rules";
  EXPECT_FALSE(fs::is_empty(kept));
  for (const fs::path& folder : {kept.parent_path(), kept}) {
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), HasSubstr("kept the window's rules in"));
}

INSTANTIATE_TEST_SUITE_P(WhereTheSessionsFolderIs, RulesElsewhere, testing::Values("a file", "a link"),
                         [](const auto& info) { return info.param == "a file" ? "AFile" : "ALink"; });

}  // namespace
