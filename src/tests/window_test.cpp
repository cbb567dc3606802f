#include "src/window.h"

#include <cstdlib>

#include "testing/recording_backend.h"
#include "testing/sandbox_test.h"

namespace pellum_app_lib {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Window : public fakes::SandboxTest {
 protected:
  const std::shared_ptr<fakes::RecordingBackend> backend = std::make_shared<fakes::RecordingBackend>();
  const framework::AppHandle app = framework::AppBuilder().on_window_event(on_window_event).build(backend);

  bool close_keeps_window() {
    framework::WindowEvent event{.window_label = "main"};
    app.handle_window_event(event);
    return event.prevent_close;
  }
};

TEST_F(Window, IsTheMainWindowWithTheProductName) {
  create_main_window(app);
  EXPECT_THAT(backend->desktop_calls(), ElementsAre("window main 托凡游戏"));

  backend->window_failure = framework::WindowFailure::Webview;
  EXPECT_EQ(fatal_message_of([&] { create_main_window(app); }), "failed to create frontend webview");
  backend->window_failure = framework::WindowFailure::Window;
  EXPECT_EQ(fatal_message_of([&] { create_main_window(app); }), "failed to build main window");
}

TEST_F(Window, ClosingHidesItToTheTrayWhichShowsItAgainOrQuits) {
  unsetenv("NO_TRAY_ICON");
  create_tray(app);
  EXPECT_FALSE(TRAY_DISABLED);
  EXPECT_TRUE(close_keeps_window());
  backend->pick_tray_item(app, "open");
  backend->pick_tray_item(app, "quit");
  EXPECT_THAT(backend->desktop_calls(), ElementsAre("tray open||quit", "hide main", "show main", "exit 0"));

  backend->pick_tray_item(app, "other\"");
  EXPECT_THAT(log.lines("pellum_app_lib"), ElementsAre(R"(warning: menu event not handled: "other\"")"));
}

TEST_F(Window, OnlyTheExactWordTrueTurnsTheTrayOff) {
  for (const char* value : {"TRUE", "1", ""}) {
    setenv("NO_TRAY_ICON", value, 1);
    create_tray(app);
    EXPECT_FALSE(TRAY_DISABLED) << value;
  }
  setenv("NO_TRAY_ICON", "true", 1);
  create_tray(app);
  EXPECT_TRUE(TRAY_DISABLED);
  EXPECT_FALSE(close_keeps_window());
  EXPECT_THAT(backend->desktop_calls(), ElementsAre("tray open||quit", "tray open||quit", "tray open||quit"));
}

TEST_F(Window, ATrayThatCannotBeShownIsDisabledWithAWarning) {
  unsetenv("NO_TRAY_ICON");
  backend->tray_failure = "no StatusNotifier watcher";
  create_tray(app);
  EXPECT_TRUE(TRAY_DISABLED);
  EXPECT_FALSE(close_keeps_window());
  EXPECT_THAT(
      log.lines("pellum_app_lib"),
      ElementsAre("warning: failed to set up system tray icon, disabling tray: no StatusNotifier watcher"));
}

TEST_F(Window, FailuresOfHidingAndShowingAreFatal) {
  unsetenv("NO_TRAY_ICON");
  create_tray(app);
  backend->desktop_failure = "gone";
  EXPECT_EQ(fatal_message_of([&] { close_keeps_window(); }), "Failed to hide window in tray");
  EXPECT_EQ(fatal_message_of([&] { backend->pick_tray_item(app, "open"); }), "Failed to show window");
  backend->desktop_failure = std::string(framework::kNoSuchWindow);
  EXPECT_EQ(fatal_message_of([&] { backend->pick_tray_item(app, "open"); }), "Failed to get main window");
}

}  // namespace
}  // namespace pellum_app_lib
