#pragma once

// What the application asks of the desktop: its window, tray, deep links and main loop. Only framework/gtk/
// includes the window system's headers; everything else reaches it through `framework::Backend` and these
// types.
//
// The main loop is reached through one executor: `Backend::post_to_main` queues a function for the main
// thread and never waits for it, from any thread. The main thread reaches the runtime only by spawning onto
// it (`common::spawn`), except for the set-up, which blocks it on purpose.

// The page's side of the bridge, defined before any script of the UI runs, in the UI's own top frame only:
//   window.__PELLUM__.invoke(command, args = {}) -> Promise of the reply's JSON value; rejects with the
//       error text. Commands are the application's own and the built-ins "plugin:<facility>|<command>".
//   window.__PELLUM__.listen(event, handler) -> Promise of a function that unlistens; the handler gets
//       {event, id, payload}, payload being the event's JSON value.
//   window.__PELLUM__.unlisten(event, id)
//   window.__PELLUM__.convertFileSrc(path, scheme) -> "<scheme>://localhost/<path, URI-component-encoded>",
//       for example convertFileSrc(objectId, "object").

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class AppHandle;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kFrontendWebviewLabel = "frontend";

// A value that the page finds on `window` under `name` before any script of its own runs, in the UI's own top
// frame only, as the bridge is: `json` is the value as JSON text, which the page gets read-only and frozen
// through and through.
struct PageGlobal {
  std::string name;
  std::string json;
};

// A window with one webview filling it, which follows its size.
struct WindowOptions {
  std::string label{kMainWindowLabel};
  std::string title;
  int width = 1536;
  int height = 864;
  int min_width = 1000;
  int min_height = 500;
  bool decorations = false;
  bool shadow = false;
  std::string webview_label{kFrontendWebviewLabel};
  // Below the embedded UI's origin: "main" shows app://localhost/main.
  std::string app_path = "main";
  // A global whose JSON is not valid fails the webview.
  std::vector<PageGlobal> page_globals;
};

// How show_window and hide_window fail when there is no window of that label.
inline constexpr std::string_view kNoSuchWindow = "no such window";

// Why a window could not be made; the set-up turns each into its own fatal message.
enum class WindowFailure { Window, Webview };

// One tray menu entry; an empty id makes a separator.
struct MenuItem {
  std::string id;
  std::string text;
};
// Called on the main thread with the id of the item the user picked.
using MenuHandler = std::function<void(const AppHandle& app, const std::string& item_id)>;

struct WindowEvent {
  enum class Kind { CloseRequested };

  std::string window_label;
  Kind kind = Kind::CloseRequested;
  // Set by the handler to keep the window; otherwise it is destroyed, and with the last one the loop ends.
  bool prevent_close = false;
};
// Called on the main thread for every event of every window.
using WindowEventHandler = std::function<void(const AppHandle& app, WindowEvent& event)>;

}  // namespace framework
