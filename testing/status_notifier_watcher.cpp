// A stand-in for the desktop's tray host on a private session bus: owns the StatusNotifier watcher's name,
// accepts items, and clicks a menu entry of the last item on request.
//
// Prints "ready" once the name is owned. Reads commands from standard input, one a line:
//   click <label>   activates the item's menu entry with that label; prints "clicked" or "missing"
//   items           prints the registered items' count

#include <gio/gio.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before on_call sees them, so a method or
// property added to the handlers must be declared here too.
constexpr const char* kInterface = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// A D-Bus address: the connection's name and the object's path on it. click also uses it for an
// item's menu.
struct Item {
  std::string service;
  std::string path;
};

// In order of registration, so the last is the one clicked. The bus handlers and on_input run in
// turn on the main loop, so no lock is needed.
std::vector<Item> items;
GDBusConnection* bus = nullptr;

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* given = nullptr;
    // "&s" lends a pointer into `parameters` instead of a copy, so it must not be freed here.
    g_variant_get(parameters, "(&s)", &given);
    // An item names either its object path on the sender's connection, or a bus name.
    const std::string text = given;
    // From sender ":1.7", "/org/app/tray" becomes {":1.7", "/org/app/tray"}, while "org.app.tray"
    // becomes {"org.app.tray", "/StatusNotifierItem"}.
    items.push_back(text.starts_with('/') ? Item{sender, text} : Item{text, "/StatusNotifierItem"});
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", given), nullptr);
  }
  // Answers host registration as well, which needs no other work. Without a reply the caller would
  // wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                      gpointer) {
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // What remains is the list of items, each as name and path run together, such as
  // ":1.7/StatusNotifierItem".
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const Item& item : items) g_variant_builder_add(&list, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&list);
}

// The caller owns the reply and must release it; null means the call failed or took over five
// seconds. The wait blocks the main loop. Errors go to standard error, because standard output
// carries the answers to commands.
GVariant* call(const Item& item, const char* interface, const char* method, GVariant* parameters,
               const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.service.c_str(), item.path.c_str(), interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::cerr << "status_notifier_watcher: " << method << ": " << error->message << '\n';
    g_error_free(error);
  }
  return reply;
}

// The id of the menu entry labelled `label` within a dbusmenu layout (ia{sv}av).
int find_entry(GVariant* layout, const std::string& label) {
  // Searches depth first, an entry before its children, and returns the first match or -1. The
  // root has id 0, so 0 counts as found. Labels must match whole: "Quit" does not find "_Quit".
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // "@" hands out new references to both containers, hence the two releases at the end.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  const char* text = nullptr;
  int found = -1;
  // `text` points into `properties`, so it is compared before they are released.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    // Each element of an "av" array is a variant around the child, so it is unwrapped once before
    // the recursion.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_entry(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

// Asks the item for its menu's path, fetches the menu's layout, looks up the label's id and sends
// that entry a click. A failure at any of these steps gives "missing", the same answer as an
// unknown label.
std::string click(const std::string& label) {
  if (items.empty()) return "missing";
  const Item& item = items.back();
  GVariant* menu_property = call(item, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (!menu_property) return "missing";
  GVariant* boxed = nullptr;
  g_variant_get(menu_property, "(v)", &boxed);
  // The menu lives on the item's own connection. Its path is copied here, before the variant that
  // holds the string is released.
  const Item menu{item.service, g_variant_get_string(boxed, nullptr)};
  g_variant_unref(boxed);
  g_variant_unref(menu_property);

  const char* no_properties[] = {nullptr};
  // Parent 0 with depth -1 asks for the whole tree from the root, and an empty list of names for
  // all properties, labels among them.
  GVariant* layout = call(menu, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, no_properties), "(u(ia{sv}av))");
  if (!layout) return "missing";
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  const int id = find_entry(root, label);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (id < 0) return "missing";
  // A reply shows that the application took the event, not that the action behind the entry has
  // finished.
  GVariant* done = call(menu, "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!done) return "missing";
  g_variant_unref(done);
  return "clicked";
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
  char* line = nullptr;
  gsize length = 0;
  // End of input stops the main loop, so the process ends once its parent closes the pipe.
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  // The length includes the line's terminator, which is stripped below so that commands and labels
  // compare exactly.
  std::string command(line, length);
  g_free(line);
  while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
  // "click Quit" passes on "Quit", the text after six characters. std::endl flushes, without which
  // a parent reading through a pipe could wait for an answer still in the buffer.
  if (command.starts_with("click ")) std::cout << click(command.substr(6)) << std::endl;
  if (command == "items") std::cout << items.size() << std::endl;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "status_notifier_watcher: " << error->message << '\n';
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
  // The object is registered before the name is requested, so that a client that sees the name
  // appear finds the object behind it.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::cerr << "status_notifier_watcher: " << error->message << '\n';
    return 1;
  }
  g_variant_unref(owned);
  std::cout << "ready" << std::endl;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP wakes on_input when the other end closes without sending more. The loop is passed
  // along so that the handler can quit it.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
  g_main_loop_run(loop);
  return 0;
}
