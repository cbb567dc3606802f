#include "src/window.h"

#include <cstdlib>
#include <string_view>

#include "common/fatal.h"
#include "common/log.h"
#include "common/text.h"
#include "edition/settings.h"
#include "src/context.h"

namespace pellum_app_lib {

namespace {
constexpr common::Logger logger{"pellum_app_lib"};
}  // namespace

std::atomic<bool> TRAY_DISABLED = false;

void create_main_window(const framework::AppHandle& app) {
  framework::Backend* backend = app.backend();
  if (!backend) common::fatal("failed to build main window");
  const framework::WindowOptions options{
      .title = std::string(kProductName),
      .page_globals = {{std::string(kEditionGlobal), edition::settings::page_edition()}}};
  const auto created = backend->create_window(options);
  if (created) return;
  common::fatal(created.error() == framework::WindowFailure::Window ? "failed to build main window"
                                                                    : "failed to create frontend webview");
}

void create_tray(const framework::AppHandle& app) {
  const char* no_tray = std::getenv("NO_TRAY_ICON");
  if (no_tray && std::string_view(no_tray) == "true") {
    TRAY_DISABLED = true;
    return;
  }
  framework::Backend* backend = app.backend();
  auto created =
      backend ? backend->create_tray({{"open", "Open"}, {"", ""}, {"quit", "Quit"}}, on_tray_menu_event)
              : std::unexpected<std::string>("no desktop is available");
  if (!created) {
    logger.warn("failed to set up system tray icon, disabling tray: {}", created.error());
    TRAY_DISABLED = true;
  }
}

void on_window_event(const framework::AppHandle& app, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEvent::Kind::CloseRequested || TRAY_DISABLED) return;
  if (!app.backend()->hide_window(event.window_label)) common::fatal("Failed to hide window in tray");
  event.prevent_close = true;
}

void on_tray_menu_event(const framework::AppHandle& app, const std::string& item_id) {
  if (item_id == "open") {
    const auto shown = app.backend()->show_window(std::string(framework::kMainWindowLabel));
    if (!shown) {
      common::fatal(shown.error() == framework::kNoSuchWindow ? "Failed to get main window"
                                                              : "Failed to show window");
    }
  } else if (item_id == "quit") {
    app.backend()->exit(0);
  } else {
    logger.warn("menu event not handled: {}", common::debug_quoted(item_id));
  }
}

}  // namespace pellum_app_lib
