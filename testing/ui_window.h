#pragma once

// The embedded web UI in the real window, against the fake Pellum server with the edition's routes: a fresh
// data root, so the client starts at the set-up page.

#include <boost/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/catalogue.h"
#include "testing/edition_routes.h"
#include "testing/pellum_server.h"
#include "testing/real_window.h"

namespace fakes {

class UiWindowTest : public RealWindowTest {
 protected:
  explicit UiWindowTest(std::size_t games) : RealWindowTest(false), library(sample_library(games)) {
    setenv("NO_TRAY_ICON", "true", 1);
    setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
    server.serve_sign_in();
    edition.add_account(kAnn);
    serve_library(server, library);
  }

  // What a user types, so that the page's own input handlers run.
  static void type(WindowClient& client, const std::string& selector, const std::string& text) {
    client.run(
        "const field = document.querySelector(arguments[0]);"
        "field.value = arguments[1];"
        "field.dispatchEvent(new Event('input', {bubbles: true}));"
        "field.dispatchEvent(new Event('change', {bubbles: true}));",
        boost::json::serialize(boost::json::array{boost::json::string(selector), boost::json::string(text)}));
  }

  // Signs in with the account's password once the sign-in form shows.
  static void sign_in(WindowClient& client) {
    client.wait_for("#auth-account");
    type(client, "#auth-account", kAnn.username);
    type(client, "#auth-password", kAnn.password);
    client.click("form button[type=submit]");
  }

  // The text in the page, also while it is still fading in.
  static std::string content(WindowClient& client, const std::string& selector) {
    return boost::json::value_to<std::string>(boost::json::parse(
        client.run("return document.querySelector(arguments[0]).textContent.trim()",
                   boost::json::serialize(boost::json::array{boost::json::string(selector)}))));
  }

  // Waits until what the page shows now has been painted.
  static void painted(WindowClient& client) {
    client.run_async("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0](null)))");
  }

  PellumServer server;
  EditionRoutes edition{server};
  const std::vector<games::Game> library;
};

}  // namespace fakes
