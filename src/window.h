#pragma once

#include <atomic>
#include <string_view>

#include "common/schema_view.h"
#include "edition/settings.h"
#include "framework/app.h"

// The main window, the tray and what their events do.
namespace pellum_app_lib {

// What the page finds on its window before any of its scripts runs, with the type of each value;
// tools/ui_types writes the UI's types of them from this list.
struct PageGlobalType {
  std::string_view name;
  const common::schema::Type* type;
};
inline constexpr std::string_view kEditionGlobal = "__PELLUM_EDITION__";
inline constexpr PageGlobalType kPageGlobals[] = {
    {kEditionGlobal, &common::schema::kType<edition::settings::PageEdition>}};

// Set by the set-up when there is no tray; the window's close then ends the program.
extern std::atomic<bool> TRAY_DISABLED;

// The window "main" with its webview "frontend"; fatal "failed to build main window" or "failed to create
// frontend webview" when either cannot be made.
void create_main_window(const framework::AppHandle& app);

// The tray with "Open", a separator and "Quit", unless NO_TRAY_ICON is "true"; when the tray cannot be made,
// warns and disables it.
void create_tray(const framework::AppHandle& app);

// Registered by the entry for every window: a close hides the window to the tray.
void on_window_event(const framework::AppHandle& app, framework::WindowEvent& event);
void on_tray_menu_event(const framework::AppHandle& app, const std::string& item_id);

}  // namespace pellum_app_lib
