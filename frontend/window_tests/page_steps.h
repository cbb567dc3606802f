#pragma once

// Steps that the real-window tests of the pages share: a client signed in to the demo's servers, and
// clicks, texts and pictures through the page itself.
#include <fmt/core.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "testing/eventually.h"
#include "testing/real_window.h"
#include "tools/demo/demo.h"

namespace page_steps {

// The sample list lives in another translation unit, so it is read only once the tests run.
inline const demo::SampleGame& first_game() { return demo::kSampleGames.at(0); }
inline const demo::SampleGame& second_game() { return demo::kSampleGames.at(1); }

inline std::string json_args(const std::vector<std::string>& args) { return common::json::write(args); }

// WebKitWebDriver's own element lookup misses selectors with attributes or combinators, so the page finds
// and clicks them itself.
inline void click(fakes::WindowClient& client, const std::string& selector) {
  client.wait_for(selector);
  client.run("document.querySelector(arguments[0]).click()", json_args({selector}));
}

inline std::string text(fakes::WindowClient& client, const std::string& selector) {
  client.wait_for(selector);
  return std::string(
      boost::json::parse(
          client.run("return document.querySelector(arguments[0]).textContent.trim()", json_args({selector})))
          .as_string());
}

// Waits until the element's text is `expected`.
[[nodiscard]] inline bool text_becomes(fakes::WindowClient& client, const std::string& selector,
                                       const std::string& expected) {
  return fakes::eventually([&] {
    return client.run("return document.querySelector(arguments[0])?.textContent.trim() ?? null",
                      json_args({selector})) == common::json::write(expected);
  });
}

// Waits until the page shows the text somewhere.
[[nodiscard]] inline bool shows(fakes::WindowClient& client, const std::string& text) {
  return fakes::eventually([&] {
    return client.run("return document.body.innerText.includes(arguments[0])", json_args({text})) == "true";
  });
}

// Waits for an element that reads `label`, then clicks it, or the button or link that holds it.
inline void click_text(fakes::WindowClient& client, const std::string& selector, const std::string& label) {
  const std::string script = R"(
    const found = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
    if (found) (found.closest("button, a") ?? found).click();
    return Boolean(found);)";
  EXPECT_TRUE(fakes::eventually([&] {
    return client.run(script, json_args({selector, label})) == "true";
  })) << "nothing reads "
      << label;
}

// Sets a field as typing would, so that the page hears of it.
inline void type(fakes::WindowClient& client, const std::string& selector, const std::string& value) {
  client.wait_for(selector);
  client.run(R"(
    const field = document.querySelector(arguments[0]);
    field.value = arguments[1];
    field.dispatchEvent(new Event("input", {bubbles: true}));)",
             json_args({selector, value}));
}

// Takes the picture once the page's finite animations (groups sliding in, dialogs fading) have ended and what
// it shows now has been painted.
inline void screenshot(fakes::WindowClient& client, const std::string& name) {
  client.run_async(R"(
    const done = arguments[0];
    const ended = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => {}));
    Promise.all(ended).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));)");
  client.screenshot(fakes::built_program(name));
}

// What keeps the labels inside `root` from showing whole: each text in an element that `labels` finds (every
// text with "*") that wraps onto a second line, runs out of its button or link, or is cut by a box that clips
// it, as "wraps: <label>", "spills: <label>" or "cut: <label>". Texts not shown are left out, and so are
// names that their box ends in an ellipsis.
inline std::string labels_not_whole(fakes::WindowClient& client, const std::string& root,
                                    const std::string& labels) {
  return client.run(R"(
    const [rootSelector, labels] = arguments;
    const root = document.querySelector(rootSelector);
    const problems = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const label = node.textContent.trim();
      const parent = node.parentElement;
      if (!label || !parent.getClientRects().length || !parent.closest(labels)) continue;
      if (getComputedStyle(parent).visibility === "hidden" || parent.closest(".sr-only")) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (new Set(rects.map((r) => Math.round(r.top))).size > 1) problems.push("wraps: " + label);
      // An inline link's box is its text's; a font's glyphs may reach a little above and below its line.
      const control = parent.closest("button, a");
      const box = control && getComputedStyle(control).display !== "inline" && control.getBoundingClientRect();
      if (box && rects.some((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 3 ||
                                   r.bottom > box.bottom + 3))
        problems.push("spills: " + label);
      // A name that ends in an ellipsis where it has no room is cut on purpose.
      if (getComputedStyle(parent).textOverflow === "ellipsis") continue;
      for (let e = parent; e && e !== root.parentElement; e = e.parentElement) {
        if (getComputedStyle(e).overflowX !== "visible" && e.scrollWidth > e.clientWidth) {
          problems.push("cut: " + label);
          break;
        }
      }
    }
    return problems;)",
                    json_args({root, labels}));
}

// A client signed in to the demo's server, with no tray.
class DemoWindowTest : public fakes::RealWindowTest {
 protected:
  explicit DemoWindowTest(const demo::Options& options = {})
      : RealWindowTest(false), servers(PELLUM_SAMPLE_GAMES, options) {
    setenv("NO_TRAY_ICON", "true", 1);
    servers.point_clients_here();
  }

  // Signs in on the sign-in page with the demo account's password.
  static void sign_in(fakes::WindowClient& client) {
    client.wait_for("#auth-password");
    client.run(R"(
      for (const [id, value] of [["auth-account", arguments[0]], ["auth-password", arguments[1]]]) {
        const field = document.getElementById(id);
        field.value = value;
        field.dispatchEvent(new Event("input"));
      })",
               json_args({demo::kAccount.username, demo::kAccount.password}));
    click(client, "form button[type='submit']");
  }

  // A fresh client connects to the edition's server and signs in.
  fakes::WindowClient start_signed_in() {
    auto client = start_client();
    sign_in(client);
    client.wait_for("[aria-label='游戏列表']");
    return client;
  }

  fakes::WindowClient start_on_game(const demo::SampleGame& game) {
    auto client = start_signed_in();
    const std::string link = fmt::format("[aria-label='游戏列表'] a[href$='/library/{}']", game.id);
    client.wait_for(link);
    click(client, link);
    client.wait_for("[data-testid='status-primary']");
    return client;
  }

  demo::DemoServers servers;
};

}  // namespace page_steps
