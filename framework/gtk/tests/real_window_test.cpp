#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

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

TEST_F(WithoutTray, ClosingTheWindowEndsTheProgram) {
  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  close_and_wait(client);
}

// A browser of the test's own, which writes down each link it is given.
class WithBrowser : public RealWindow {
 protected:
  WithBrowser() {
    const fs::path script = sandbox / "browser.sh";
    fakes::put_file(script, "#!/bin/sh\necho \"$1\" >> \"" + opened.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    fakes::put_file(data_root.parent_path() / "applications" / "test-browser.desktop",
                    "[Desktop Entry]\nType=Application\nName=browser\nExec=" + script.string() +
                        " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    fakes::put_file(sandbox / "config" / "mimeapps.list",
                    "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                    "x-scheme-handler/mailto=test-browser.desktop\n");
  }

  std::string links() { return fs::exists(opened) ? fakes::file_text(opened) : ""; }

  const fs::path opened = sandbox / "opened";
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
  const auto address = [&]() -> std::string {
    try {
      return client.run("return location.href");
    } catch (const std::exception&) {
      return "";
    }
  };
  EXPECT_TRUE(fakes::eventually([&] { return address() == R"("app://localhost/main")"; }));
}

}  // namespace
