// The web UI's sign-in in the real window.
#include "testing/ui_window.h"

namespace {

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

}  // namespace
