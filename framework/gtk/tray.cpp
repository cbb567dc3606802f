// The tray.

#include "framework/gtk/backend.h"

namespace framework::gtk {

namespace {

// The folder of this program's files that live as long as the session.
std::filesystem::path runtime_folder(const char* name) {
  return std::filesystem::path(g_get_user_runtime_dir()) / "pellum" / name;
}

// Asks the bus daemon whether the watcher's name has an owner. A missing bus, a failed call and a
// wait of over 2000 ms for the answer all count as no watcher, so the caller sees one plain false.
bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr, &error);
  // Released before the answer is checked, so both paths below drop the reference.
  g_object_unref(bus);
  if (!answer) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

// `data` points at the characters of an id held in `menu_ids_`, so that list must stay unchanged
// while the menu can be used.
void on_menu_item(GtkMenuItem*, gpointer data) {
  the_backend->pick_menu_item(static_cast<const char*>(data));
}

}  // namespace

// Every failure returns before `indicator_` is set, so a later call may try again; after a
// success, further calls are refused.
std::expected<void, std::string> GtkBackend::make_tray(std::vector<MenuItem> menu, MenuHandler on_menu) {
  if (indicator_) return std::unexpected(std::string("the tray exists already"));
  // Without a watcher nothing would show the icon, and a window closed to the tray would be lost.
  if (!status_notifier_watcher_present()) {
    return std::unexpected(std::string("no StatusNotifier watcher is on the session bus"));
  }
  // The indicator takes its icon from a file.
  const std::filesystem::path folder = runtime_folder("icons");
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  GError* error = nullptr;
  const std::string icon_name = options_.identifier + "-tray";
  // If the folder could not be made, nothing is saved and `error` stays null, which is how the
  // next line picks the message.
  if (made || !gdk_pixbuf_save(icon(), (folder / (icon_name + ".png")).c_str(), "png", &error, nullptr)) {
    return error ? take_error(error) : std::unexpected(made.message());
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The icon goes by its name without the ending: identifier "demo" saves demo-tray.png and passes
  // "demo-tray", with the folder to search.
  indicator_ = app_indicator_new_with_path(options_.identifier.c_str(), icon_name.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  GtkWidget* items = gtk_menu_new();
  menu_ids_.clear();
  // The signal handlers keep pointers into these strings. Growing the list would move them, and a
  // short string's characters move with it, so room for every item is made first.
  menu_ids_.reserve(menu.size());
  for (const MenuItem& item : menu) {
    GtkWidget* widget =
        item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    menu_ids_.push_back(item.id);
    // A separator has an empty id and nothing to pick.
    if (!item.id.empty())
      g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), menu_ids_.back().data());
    gtk_menu_shell_append(GTK_MENU_SHELL(items), widget);
  }
  gtk_widget_show_all(items);
  app_indicator_set_menu(indicator_, GTK_MENU(items));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
#pragma GCC diagnostic pop
  on_menu_ = std::move(on_menu);
  return {};
}

}  // namespace framework::gtk
