/*
 * Builds the table of built-in commands that a web page may call, and judges single calls against
 * such a table. build_table turns the facility lists into manifests of named permissions, resolves
 * default sets and five more window commands into command keys, keeps the keys that the host
 * answers and files one grant under each. decide then looks up a caller's key, denials first, and
 * compares labels through matches. The table is a plain value that decide only reads, so the one
 * state shared between calls is the constant lists.
 */
#include "framework/access.h"

#include <algorithm>
#include <set>

namespace framework::access {

namespace {

// The raw material of one manifest. The views point at string literals, which live as long as the
// program; build_table copies them into strings for the table.
struct Facility {
  std::string_view manifest;
  std::vector<std::string_view> commands;
  // Bare command names, not permission names; build_table adds the "allow-" prefix. The single
  // entry "*" stands for the whole of `commands`.
  std::vector<std::string_view> default_set;
};

// (d): the window's read-only queries, in its default set.
const std::vector<std::string_view> kWindowQueries = {"available_monitors",
                                                      "current_monitor",
                                                      "cursor_position",
                                                      "get_all_windows",
                                                      "inner_position",
                                                      "inner_size",
                                                      "is_always_on_top",
                                                      "is_closable",
                                                      "is_decorated",
                                                      "is_enabled",
                                                      "is_focused",
                                                      "is_fullscreen",
                                                      "is_maximizable",
                                                      "is_maximized",
                                                      "is_minimizable",
                                                      "is_minimized",
                                                      "is_resizable",
                                                      "is_visible",
                                                      "monitor_from_point",
                                                      "outer_position",
                                                      "outer_size",
                                                      "primary_monitor",
                                                      "scale_factor",
                                                      "theme",
                                                      "title"};

// Underscores become hyphens, so "allow-" and "get_current" give "allow-get-current". Permissions,
// default sets and the extra window grants all build their names here; a name spelled in another
// way would match no permission in resolve and grant nothing.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (const char c : command) name += c == '_' ? '-' : c;
  return name;
}

// A marker that build_table compares with a facility's default set and replaces by the full
// command list. It never becomes a permission name itself.
std::vector<std::string_view> allow_all() { return {"*"}; }

// The window's other commands.
const std::vector<std::string_view> kWindowActions = {"center",
                                                      "close",
                                                      "create",
                                                      "destroy",
                                                      "hide",
                                                      "internal_toggle_maximize",
                                                      "maximize",
                                                      "minimize",
                                                      "request_user_attention",
                                                      "set_always_on_bottom",
                                                      "set_always_on_top",
                                                      "set_background_color",
                                                      "set_badge_count",
                                                      "set_badge_label",
                                                      "set_closable",
                                                      "set_content_protected",
                                                      "set_cursor_grab",
                                                      "set_cursor_icon",
                                                      "set_cursor_position",
                                                      "set_cursor_visible",
                                                      "set_decorations",
                                                      "set_effects",
                                                      "set_enabled",
                                                      "set_focus",
                                                      "set_focusable",
                                                      "set_fullscreen",
                                                      "set_icon",
                                                      "set_ignore_cursor_events",
                                                      "set_max_size",
                                                      "set_maximizable",
                                                      "set_min_size",
                                                      "set_minimizable",
                                                      "set_overlay_icon",
                                                      "set_position",
                                                      "set_progress_bar",
                                                      "set_resizable",
                                                      "set_shadow",
                                                      "set_simple_fullscreen",
                                                      "set_size",
                                                      "set_size_constraints",
                                                      "set_skip_taskbar",
                                                      "set_theme",
                                                      "set_title",
                                                      "set_title_bar_style",
                                                      "set_visible_on_all_workspaces",
                                                      "show",
                                                      "start_dragging",
                                                      "start_resize_dragging",
                                                      "toggle_maximize",
                                                      "unmaximize",
                                                      "unminimize"};

std::vector<Facility> facilities() {
  std::vector<std::string_view> window_defaults = kWindowQueries;
  // Not a query, so it is added to the defaults by hand. Its permission exists because
  // kWindowActions lists the command too.
  window_defaults.push_back("internal_toggle_maximize");
  std::vector<std::string_view> window_commands = kWindowQueries;
  window_commands.insert(window_commands.end(), kWindowActions.begin(), kWindowActions.end());
  // Sets the order of the manifest's permissions only. resolve finds a permission by its
  // identifier and doesn't depend on the order.
  std::ranges::sort(window_commands);
  return {
      {"autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}},
      {"core", {}, {}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "version", "framework_version"},
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
        "remove_listener"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, allow_all()},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, allow_all()},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       allow_all()},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       allow_all()},
      {"core:resources", {"close"}, allow_all()},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       allow_all()},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
        "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window", window_commands, window_defaults},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}, allow_all()},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"}},
      {"os",
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}},
  };
}

// The built-ins that the desktop host answers itself (framework/gtk/builtins.cpp). Only these are granted: a
// default set's other members would reach the page as commands that exist and then fail.
const std::set<std::string, std::less<>> kAnswered = {
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:deep-link|get_current",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:os|arch",
    "plugin:os|exe_extension",
    "plugin:os|family",
    "plugin:os|locale",
    "plugin:os|os_type",
    "plugin:os|platform",
    "plugin:os|version",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:shell|open",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|close",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|scale_factor",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

const std::vector<std::string> kOpenerUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

// "plugin:window|close" for the manifest "core:window" and the command "close".
std::string command_key(std::string_view manifest, std::string_view command) {
  // Drops the five characters of "core:", so "core:app" with "version" gives "plugin:app|version".
  // Other manifests keep their full name: "os" with "version" gives "plugin:os|version".
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return "plugin:" + std::string(manifest) + "|" + std::string(command);
}

// The commands that a permission name of `manifest` allows, following default sets into other manifests.
void resolve(const AccessControlTable& table, std::string_view manifest, std::string_view name,
             std::set<std::string>& keys) {
  // The last colon separates the two parts because manifest names may hold one themselves:
  // "core:path:default" is the name "default" in the manifest "core:path". A qualified name
  // replaces the `manifest` argument altogether.
  if (const std::size_t colon = name.rfind(':'); colon != name.npos) {
    return resolve(table, name.substr(0, colon), name.substr(colon + 1), keys);
  }
  // An unknown manifest throws std::out_of_range here, whereas an unknown permission name falls
  // through the loop below and adds nothing. All manifests must therefore be in the table before
  // the first call.
  const Manifest& found = table.manifests.at(std::string(manifest));
  if (name == "default") {
    // Members may be qualified names, which is how the default set of "core" reaches nine other
    // manifests. The recursion has no guard against cycles, so default sets must not lead back to
    // themselves.
    for (const std::string& member : found.default_set) resolve(table, manifest, member, keys);
    return;
  }
  for (const Permission& permission : found.permissions) {
    if (permission.identifier != name) continue;
    // Only `allow` is read. A "deny-" permission or a pure URL scope such as "allow-default-urls"
    // has an empty list here and yields no key. Keys reached by several routes merge in the set.
    for (const std::string& command : permission.allow) keys.insert(command_key(manifest, command));
  }
}

}  // namespace

// Without a star the two must be equal. Otherwise the text must begin with what precedes the first
// star, and the rest of the pattern is tried at every later position. Each further star adds a
// level of recursion, so patterns should hold few of them.
bool matches(std::string_view pattern, std::string_view text) {
  const std::size_t star = pattern.find('*');
  if (star == pattern.npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  pattern.remove_prefix(star + 1);
  // The star has no counterpart in the text, so the pattern loses one character more than the
  // text. For "tel:*" and "tel:12" this leaves "" and "12".
  text.remove_prefix(star);
  // The bound includes text.size(): after a trailing star the remaining pattern is empty and
  // equals only the empty text. "" against "12" fails at skip 0 and 1 and succeeds at 2. It also
  // lets a star stand for nothing, so "tel:*" takes "tel:".
  for (std::size_t skip = 0; skip <= text.size(); ++skip) {
    if (matches(pattern, text.substr(skip))) return true;
  }
  return false;
}

// Works in a fixed order: manifests and their permissions first, then the hand-written default
// sets, then resolution into grants, which needs both. It reads the lists above, which are filled
// during static initialization, so it must not run before that is done.
AccessControlTable build_table() {
  AccessControlTable table;
  for (const Facility& facility : facilities()) {
    // A std::map keeps its elements in place, so this reference stays valid while permissions are
    // added to it.
    Manifest& manifest = table.manifests[std::string(facility.manifest)];
    for (const std::string_view command : facility.commands) {
      // Each command gets a pair of permissions. For "open_url" they are "allow-open-url" and
      // "deny-open-url", each holding the command's original spelling, from which command_key
      // later builds the key.
      manifest.permissions.push_back(
          {.identifier = permission_name("allow-", command), .allow = {std::string(command)}});
      manifest.permissions.push_back(
          {.identifier = permission_name("deny-", command), .deny = {std::string(command)}});
    }
    // With the "*" marker the defaults are all commands of the facility: "core:resources" ends up
    // with "allow-close". An empty set, as for "core", stays empty.
    const auto& defaults = facility.default_set == allow_all() ? facility.commands : facility.default_set;
    for (const std::string_view command : defaults)
      manifest.default_set.push_back(permission_name("allow-", command));
  }
  // "core" has no commands of its own. Its default set names other manifests' sets, and each name
  // must have its manifest in facilities(), or resolve throws.
  table.manifests["core"].default_set = {
      "core:path:default",      "core:event:default", "core:window:default",
      "core:webview:default",   "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default"};
  Manifest& opener = table.manifests["opener"];
  // This permission carries URL patterns and no command. The right to call open_url comes from
  // "allow-open-url", which is already in the default set.
  opener.permissions.push_back({.identifier = "allow-default-urls", .url_scope = kOpenerUrls});
  opener.default_set.push_back("allow-default-urls");
  table.opener_urls = kOpenerUrls;

  // One grant for the webview "frontend": the default sets of these, and five window commands, of what the
  // host answers.
  std::set<std::string> keys;
  // "autostart" is left out, so its manifest is in the table but none of its commands gets a
  // grant. "core" brings in all nine "core:" facilities.
  for (const std::string_view manifest : {"core", "deep-link", "dialog", "opener", "os", "shell"}) {
    resolve(table, manifest, "default", keys);
  }
  // These change the window rather than query it, so the default set of "core:window" lacks them.
  for (const std::string_view command :
       {"close", "maximize", "minimize", "start_dragging", "toggle_maximize"}) {
    resolve(table, "core:window", permission_name("allow-", command), keys);
  }
  for (const std::string& key : keys) {
    // For example, "current_monitor" is in the window's default set but not in kAnswered, so it
    // gets no entry and decide refuses it. The grant leaves local_only at true and window_patterns
    // empty, so it serves local pages in the webview "frontend" and a window label alone never
    // satisfies it.
    if (kAnswered.contains(key)) table.allowed[key].push_back({.webview_patterns = {"frontend"}});
  }
  return table;
}

// Refuses by default: a key without an entry in `allowed` is turned down. The key is compared
// whole, with no patterns; stars count only in the label patterns of a grant.
std::expected<void, std::string> decide(const AccessControlTable& table, std::string_view key,
                                        const Caller& caller) {
  // Whether an allowing grant covers this caller. The page's origin is a condition of its own,
  // while for the labels either the webview or the window is enough. An empty pattern list matches
  // no label.
  const auto applies = [&](const Grant& grant) {
    if (grant.local_only && !caller.local) return false;
    const auto label_matches = [](const std::vector<std::string>& patterns, std::string_view label) {
      return std::ranges::any_of(patterns,
                                 [&](const std::string& pattern) { return matches(pattern, label); });
    };
    return label_matches(grant.webview_patterns, caller.webview) ||
           label_matches(grant.window_patterns, caller.window);
  };
  const auto refused = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  // Denials come first, so they win over any grant for the same key. They don't look at labels: a
  // denial with local_only set hits callers with local pages, and one without it hits every
  // caller.
  if (const auto denied = table.denied.find(std::string(key));
      denied != table.denied.end() && std::ranges::any_of(denied->second, [&](const Grant& grant) {
        return !grant.local_only || caller.local;
      })) {
    return refused();
  }
  const auto allowed = table.allowed.find(std::string(key));
  // The test for end() has to come first, since it keeps the second half from reading a missing
  // entry. One applicable grant among several is enough.
  if (allowed == table.allowed.end() || !std::ranges::any_of(allowed->second, applies)) return refused();
  return {};
}

}  // namespace framework::access
