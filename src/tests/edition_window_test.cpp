// The edition's addresses in the real window: the page takes them from the client's settings, overrides and
// all, and only the UI's own top frame has them.
#include <boost/json.hpp>

#include "testing/contacts_server.h"
#include "testing/ui_window.h"

namespace {

namespace json = boost::json;

const fakes::WindowClient::Options kFixture{.program = "pellum_fixture_client"};

// Addresses that no build carries, given as a user would give them.
const json::object kOverrides{
    {"PELLUM_WEBSITE_ORIGIN", "https://site.example"},
    {"PELLUM_WEBSITE_WWW_ORIGIN", "https://www.site.example"},
    {"CONTACTS_API_BASE", "https://contacts.example/tq_api/"},
    {"PELLUM_DOCUMENTATION_URL", "https://docs.example/pellum/"},
    {"PELLUM_TROUBLESHOOTING_URL", "https://docs.example/pellum/troubleshooting"},
    {"PELLUM_SUPPORT_URL", "https://support.example/chat?from=client"},
    {"PELLUM_CAPTCHA_SCRIPT_URL", "https://captcha.example/captcha.js"},
};

class EditionWindow : public fakes::RealWindowTest {
 protected:
  EditionWindow() : RealWindowTest(false) {
    setenv("NO_TRAY_ICON", "true", 1);
    // The client is a separate process that takes its environment when it starts, so these have to
    // be set before start_client. The name is copied into a std::string because a string view does
    // not promise the terminating null that setenv needs.
    for (const auto& [name, value] : kOverrides)
      setenv(std::string(name).c_str(), value.as_string().c_str(), 1);
  }
};

// The second script runs in strict mode for a reason: in sloppy mode a write to a frozen object is
// ignored without an error, and the attempt would be reported as "changed". The value is read once
// more at the end to show that the refusals held.
TEST_F(EditionWindow, ThePageReadsTheSettingsOfTheClientFrozen) {
  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  const json::value edition = json::parse(client.run("return window.__PELLUM_EDITION__"));
  // Objects compare equal whatever the order of their keys, but a missing or an extra key makes
  // this fail.
  EXPECT_EQ(edition, (json::object{{"websiteOrigin", "https://site.example"},
                                   {"websiteWwwOrigin", "https://www.site.example"},
                                   {"contactsApiBase", "https://contacts.example/tq_api/"},
                                   {"documentationUrl", "https://docs.example/pellum/"},
                                   {"troubleshootingUrl", "https://docs.example/pellum/troubleshooting"},
                                   {"supportUrl", "https://support.example/chat?from=client"},
                                   {"captchaScriptUrl", "https://captcha.example/captcha.js"}}));
  // No script of the page can change them.
  EXPECT_EQ(client.run(R"(
    "use strict";
    const tries = [
      () => { window.__PELLUM_EDITION__ = {}; },
      () => { window.__PELLUM_EDITION__.contactsApiBase = "https://elsewhere.example/tq_api/"; },
      () => { delete window.__PELLUM_EDITION__; },
      () => Object.defineProperty(window, "__PELLUM_EDITION__", { value: {} }),
    ];
    return tries.map((t) => { try { t(); return "changed"; } catch { return "refused"; } })
      .concat([window.__PELLUM_EDITION__.contactsApiBase, Object.isFrozen(window.__PELLUM_EDITION__)]);)"),
            R"(["refused","refused","refused","refused","https://contacts.example/tq_api/",true])");
}

// The frame with the data: URL has an opaque origin, so the page cannot look into it. It has to
// report by postMessage, with '*' as the target. The frame of the UI's own origin can be read
// directly once it has loaded.
TEST_F(EditionWindow, FramesGetNone) {
  auto client = start_client(kFixture);
  client.wait_for("#greeting");
  // A frame of the UI's own origin, and one of another.
  const std::string answer = client.run_async(R"(
    const done = arguments[0];
    const own = document.createElement("iframe");
    own.src = "/main/";
    own.addEventListener("load", () => {
      const other = document.createElement("iframe");
      other.src = "data:text/html," + encodeURIComponent(
        "<script>parent.postMessage(typeof window.__PELLUM_EDITION__, '*')</script>");
      window.addEventListener("message", (event) =>
        done([own.contentWindow.document.getElementById("greeting")?.textContent,
              typeof own.contentWindow.__PELLUM_EDITION__, event.data]));
      document.body.append(other);
    });
    document.body.append(own);)");
  // The greeting comes first as proof that the real page loaded in the frame; an empty document
  // would give "undefined" too. The second entry is the frame of the UI's own origin, the third
  // the one of another.
  EXPECT_EQ(answer, R"(["托凡游戏","undefined","undefined"])");
  // The top page still has the object, so the frames did not go without it because the settings
  // were missing.
  EXPECT_EQ(client.run("return typeof window.__PELLUM_EDITION__"), R"("object")");
}

// The sign-in page of the real UI against the fake services that the settings name.
class EditionSignIn : public fakes::UiWindowTest {
 protected:
  // Both fake servers are members, so they have their URLs before this body runs, and the settings
  // are in place before a test starts the client.
  EditionSignIn() : UiWindowTest(1) {
    setenv("CONTACTS_API_BASE", contacts.api_base().c_str(), 1);
    const std::string site = website.url();
    // An origin has no path, so the slash at the end of the URL is cut off.
    setenv("PELLUM_WEBSITE_ORIGIN", site.substr(0, site.size() - 1).c_str(), 1);
  }

  // Picks the first button whose trimmed text equals the argument, not one that merely contains
  // it. With no such button the script throws, since find returns undefined. The text is passed as
  // an argument and not pasted into the script, so quotes in it do no harm.
  static void click_text(fakes::WindowClient& client, const std::string& text) {
    client.run(
        "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]).click()",
        json::serialize(json::array{json::string(text)}));
  }

  fakes::ContactsServer contacts;
  fakes::HttpServer website;
};

TEST_F(EditionSignIn, TheQrSignInCallsTheContactsServiceOfTheSettings) {
  auto client = start_client();
  client.wait_for("#auth-account");
  click_text(client, "扫码登录");
  client.wait_for("img[alt='托凡 App 登录二维码']");
  const auto created = contacts.requests("/tq_api/qrLoginCreate");
  // Counts the POST requests alone, so an OPTIONS preflight to the same path would not upset the
  // number. More than one would mean that a single click made several codes.
  EXPECT_EQ(std::ranges::count(created, "POST", &fakes::Request::method), 1);
  painted(client);
  client.screenshot(fakes::built_program("edition-qr-sign-in.png"));

  // The code is confirmed on the server's side while the page is already showing it. Nothing more
  // is clicked, so the page has to find out by itself and finish the sign-in with the login token.
  contacts.set_qr_status("qr-1", "confirmed", fakes::kAnn.login_token);
  client.wait_for("aside a[href*='/library/']");
  EXPECT_EQ(client.run("return location.pathname"), R"("/main/library")");
}

// The click makes the page send "tolvane-sms-start" to the frame, which answers
// "tolvane-sms-sent", and that starts the countdown on the button. The frame answers to "*" when
// the asker's origin is "null", because postMessage cannot be aimed at such an origin.
TEST_F(EditionSignIn, TheSmsFrameComesFromTheWebsiteOfTheSettings) {
  // Stands in for the website's verification page: it sends the code as soon as it is asked to.
  website.on("GET", "/game-portal/sms-verify-v1.html",
             fakes::Reply{200,
                          R"(<!doctype html><script>
               addEventListener("message", (event) => {
                 if (event.data?.type !== "tolvane-sms-start") return;
                 parent.postMessage({ type: "tolvane-sms-sent" }, event.origin === "null" ? "*" : event.origin);
               });
             </script>)",
                          {{"Content-Type", "text/html"}}});
  auto client = start_client();
  client.wait_for("#auth-account");
  click_text(client, "验证码登录");
  // The number is typed before the button is pressed, as the code is requested for it.
  type(client, "#auth-account", "13800000000");
  client.run("document.querySelector('[data-testid=sms-code-button]').click()");
  // The frame's word, from the website's origin, starts the countdown.
  EXPECT_TRUE(fakes::eventually(
      [&] { return content(client, "[data-testid=sms-code-button]").ends_with("秒后重发"); }));
  EXPECT_EQ(website.requests("/game-portal/sms-verify-v1.html").size(), 1u);
}

}  // namespace
