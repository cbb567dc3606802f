// The window and its webview: making them, keeping the top frame on the UI, and what the view refuses.

#include "framework/gtk/backend.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "common/clock.h"
#include "common/fatal.h"
#include "common/files.h"
#include "framework/gtk/bridge_script.h"

namespace framework::gtk {

namespace {

constexpr const char* kHandlerName = "pellum";
// The web process ending this soon after the UI was loaded again for its last end shows the UI's error page
// instead of the UI.
constexpr auto kQuickEnd = std::chrono::seconds(10);
// The mark in the query of the start page on which the UI's start-up shows its own error page, with its title
// bar, saying that the web process ended.
constexpr const char* kEndedMark = "web-process-ended";
// Once the error page too has ended quickly, each further load waits: this long at first, twice as long after
// every further quick end, and never longer than the last.
constexpr auto kFirstBackOff = std::chrono::seconds(2);
constexpr auto kLongestBackOff = std::chrono::seconds(60);

// Defines each page global, deep-frozen and read-only, from one JSON text that arrives as a string literal:
// the values are never written into the script as code.
constexpr const char* kPageGlobalsScript = R"js((() => {
  const freeze = (value) => {
    if (value !== null && typeof value === "object") {
      for (const inner of Object.values(value)) freeze(inner);
      Object.freeze(value);
    }
    return value;
  };
  const globals = JSON.parse(%s);
  for (const name of Object.keys(globals)) Object.defineProperty(window, name, { value: freeze(globals[name]) });
})();)js";

// Nothing when a global's JSON is not valid or a name is given twice.
std::optional<std::string> page_globals_script(const std::vector<PageGlobal>& globals) {
  json::object all;
  for (const PageGlobal& global : globals) {
    boost::system::error_code error;
    json::value value = json::parse(global.json, error);
    if (error || all.contains(global.name)) return std::nullopt;
    all.emplace(global.name, std::move(value));
  }
  const std::string literal = json::serialize(json::value(json::serialize(all)));
  // Built by appending, not by std::string::replace: inlined into make_window, GCC 12 takes that replace for
  // an overlapping copy (-Wrestrict).
  const std::string_view frame(kPageGlobalsScript);
  const std::size_t hole = frame.find("%s");
  std::string script(frame.substr(0, hole));
  script.append(literal).append(frame.substr(hole + 2));
  return script;
}

std::string random_key() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", random());
  return key;
}

void add_failure(std::string& failures, const std::filesystem::path& folder, std::string_view why) {
  failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", common::path_text(folder), why);
}

// The folders that may hold a file of this program's own that only this user can reach, best first: the
// session's runtime folder, and the user's cache folder where that cannot be used (a session without one of
// its own, or a runtime folder that is full or read-only). Each is made private to this user, with
// `pellum` and `name` below the base; a base where that fails is left out, and why goes to `failures`.
std::vector<std::filesystem::path> private_folders(const char* name, std::string& failures) {
  std::vector<std::filesystem::path> folders;
  for (const char* base : {g_get_user_runtime_dir(), g_get_user_cache_dir()}) {
    const std::filesystem::path folder = std::filesystem::path(base) / "pellum" / name;
    if (std::ranges::find(folders, folder) != folders.end()) continue;
    common::IoResult<> made = g_mkdir_with_parents(base, 0700) == 0
                                  ? common::IoResult<>()
                                  : std::unexpected(common::IoError::from_errno());
    if (made) made = common::make_private_folder(folder.parent_path());
    if (made) made = common::make_private_folder(folder);
    if (made) {
      folders.push_back(folder);
    } else {
      add_failure(failures, folder, made.error().message);
    }
  }
  return folders;
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  return the_backend->close_requested(GTK_WINDOW(window)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget* window, gpointer) { the_backend->window_destroyed(GTK_WINDOW(window)); }

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* webview = static_cast<Webview*>(data);
  webview->button = static_cast<int>(event->button);
  webview->root_x = static_cast<int>(event->x_root);
  webview->root_y = static_cast<int>(event->y_root);
  webview->press_time = event->time;
  return FALSE;
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  the_backend->on_message(*static_cast<Webview*>(data), value, reply);
  return TRUE;
}

// A new document in the top frame, or none. The old one's key and listeners go with it; only a page of the UI
// may ask for the new key.
void new_page(Webview& webview, bool of_the_ui) {
  page_ended(webview);
  ++webview.page;
  webview.key = random_key();
  webview.key_given = !of_the_ui;
  webview.listeners.clear();
}

// Where the page wanted to go instead of the UI: a web address goes to the system's browser, nothing else is
// opened.
void open_in_browser(const char* uri) {
  const std::string address = uri ? uri : "";
  const std::string scheme = scheme_of(address);
  if (scheme != "http" && scheme != "https")
    return logger.info("refused to open an address of scheme \"{}\"", scheme);
  if (auto opened = the_backend->open_url(address); !opened)
    logger.warn("could not open a link: {}", opened.error());
}

// WebKit's rules, applied before a request is made: the top frame loads no document but the UI's. The
// navigation policy decisions cannot serve here, as they do not tell the top frame from the others (the
// store's frame and any frame in it load their own pages); a refused load ends in on_load_failed.
std::string top_frame_rules() {
  std::string ui_pages = "^";
  for (const char c : kUiOrigin) {
    if (std::string_view(".*+?^$()[]{}|\\").contains(c)) ui_pages += '\\';
    ui_pages += c;
  }
  ui_pages += "/";
  const auto rule = [](std::string_view url, std::string_view action) {
    return json::object{
        {"trigger", {{"url-filter", url}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
        {"action", {{"type", action}}}};
  };
  // The schemes that carry the user's credentials serve the UI and the server's own pages only. WebKit does
  // not tell their handlers which frame asks, and a plain load carries no Origin: here the frame is known,
  // as the document the frame shows when the load starts.
  json::array rules;
  for (const std::string_view scheme : {"^server:", "^object:"}) {
    rules.push_back(json::object{{"trigger", {{"url-filter", scheme}}}, {"action", {{"type", "block"}}}});
    rules.push_back(
        json::object{{"trigger", {{"url-filter", scheme}, {"if-frame-url", {ui_pages, "^server:"}}}},
                     {"action", {{"type", "ignore-previous-rules"}}}});
  }
  // A new frame shows no document yet, whoever made it: of the server's pages it may load only the store,
  // which is what the UI's store frame shows first.
  rules.push_back(json::object{{"trigger",
                                {{"url-filter", "^server://localhost/store(/[-0-9a-f]+)?([?#].*)?$"},
                                 {"resource-type", {"document"}},
                                 {"load-context", {"child-frame"}}}},
                               {"action", {{"type", "ignore-previous-rules"}}}});
  // Last, so that nothing above lifts them.
  rules.push_back(rule(".*", "block"));
  rules.push_back(rule(ui_pages, "ignore-previous-rules"));
  return json::serialize(rules);
}

// WebKit compiles the rules into a folder of its own: the first of the private folders where that works.
struct RulesSave {
  std::string label;
  std::vector<std::filesystem::path> folders;
  std::size_t next = 0;
  // Why the folders tried so far could not serve.
  std::string failures;
};

void save_rules(std::unique_ptr<RulesSave> save);

void on_rules_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesSave> save(static_cast<RulesSave*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (!filter) {
    add_failure(save->failures, save->folders[save->next], error ? error->message : "unknown error");
    g_clear_error(&error);
    ++save->next;
    return save_rules(std::move(save));
  }
  if (!save->failures.empty())
    logger.warn("kept the window's rules in {}: {}", common::path_text(save->folders[save->next]),
                save->failures);
  the_backend->top_frame_guarded(save->label, filter, "");
}

void save_rules(std::unique_ptr<RulesSave> save) {
  if (save->next == save->folders.size()) {
    return the_backend->top_frame_guarded(save->label, nullptr, save->failures);
  }
  WebKitUserContentFilterStore* store =
      webkit_user_content_filter_store_new(save->folders[save->next].c_str());
  const std::string rules = top_frame_rules();
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, "top-frame", source, nullptr, on_rules_saved, save.release());
  g_bytes_unref(source);
  g_object_unref(store);
}

// The page is shown once the top frame is kept to the UI.
void guard_top_frame(const Webview& webview) {
  auto save = std::make_unique<RulesSave>(RulesSave{.label = webview.label});
  save->folders = private_folders("rules", save->failures);
  save_rules(std::move(save));
}

}  // namespace

void GtkBackend::top_frame_guarded(const std::string& label, WebKitUserContentFilter* filter,
                                   const std::string& why) {
  common::expect_main_thread();
  Webview* webview = webview_of(label);
  if (!filter) {
    // An unguarded window would show any page that the UI is led to: none is shown. The folders are the
    // user's to mend; the program did nothing wrong.
    return post_to_main([why] { common::fatal_for_user("could not keep the window on the UI: " + why); });
  }
  if (webview) {
    webkit_user_content_manager_add_filter(webview->content, filter);
    webkit_web_view_load_uri(webview->view, webview->start.c_str());
  }
  webkit_user_content_filter_unref(filter);
}

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* webview = static_cast<Webview*>(data);
  const bool of_the_ui = is_ui_address(webkit_web_view_get_uri(view));
  new_page(*webview, of_the_ui);
  if (of_the_ui) return;
  // The rules keep other origins' documents out of the top frame; one that comes in without a load (such as
  // about:blank) gets no key and gives way to the UI.
  logger.warn("the window showed a page that is not the UI's; loading the UI again");
  webkit_web_view_load_uri(view, webview->start.c_str());
}

// No error page of WebKit's takes the UI's place, whatever failed: the UI's page stays as it was.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  if (!is_ui_address(uri)) {
    // The top frame was refused another page.
    open_in_browser(uri);
    return TRUE;
  }
  // A load that another one replaced, or that was stopped on purpose, is no failure.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    logger.warn("a page of the UI could not be loaded, so the UI stays as it was: {}: {}", uri,
                error ? error->message : "unknown error");
  }
  return TRUE;
}

// A response that WebKit would save as a file rather than show: one marked as an attachment, or of a type
// that the view cannot show.
bool is_download(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  char* disposition = nullptr;
  if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // No frame writes to the disk: nothing of the UI is a download, and no other page may save files unasked.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!is_download(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    logger.info("refused to save a response of scheme \"{}\" as a file", scheme_of(uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // A javascript: address runs in the document of its frame, in the top frame the UI's with its bridge, and
    // makes no request that the top frame's rules could refuse. WebKit runs a page's own without asking here;
    // should one from outside the page ask, it is refused.
    if (scheme_of(uri ? uri : "") != "javascript") return FALSE;
    logger.info("refused to load a javascript: address");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // No page opens a window of its own.
  open_in_browser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A script's window.open, which asks for no policy decision.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

}  // namespace

// Whatever else starts a download (a link's download attribute, a script): it ends before anything is
// written.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  logger.info("refused a download of scheme \"{}\"", scheme_of(uri ? uri : ""));
  webkit_download_cancel(download);
}

namespace {

const char* why_it_ended(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended on request";
  }
  return "ended";
}

void load_again(Webview& webview, const std::string& address) {
  webview.reloaded = common::clock().now();
  webkit_web_view_load_uri(webview.view, address.c_str());
}

gboolean load_ended_page_later(gpointer data) {
  if (Webview* webview = the_backend->webview_of(*static_cast<const std::string*>(data)))
    load_again(*webview, webview->ended_page);
  return G_SOURCE_REMOVE;
}

void delete_label(gpointer data) { delete static_cast<std::string*>(data); }

// The native state is untouched: a fresh load of the UI brings the page back as a start does. An end soon
// after that load shows the UI's error page, which says what happened; should that end quickly too, it is
// shown again after a pause that grows with every quick end, so that the window neither stays empty nor
// loops.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* webview = static_cast<Webview*>(data);
  const bool quick = webview->reloaded && common::clock().now() - *webview->reloaded < kQuickEnd;
  webview->quick_ends = quick ? webview->quick_ends + 1 : 1;
  new_page(*webview, false);
  const char* why = why_it_ended(reason);
  if (webview->quick_ends == 1) {
    logger.error("the web process {}; loading the UI again", why);
    return load_again(*webview, webview->start);
  }
  if (webview->quick_ends == 2) {
    logger.error("the web process {} again within {} s; showing the UI's error page", why, kQuickEnd.count());
    return load_again(*webview, webview->ended_page);
  }
  const auto pause = std::min(kLongestBackOff, kFirstBackOff * (1 << std::min(webview->quick_ends - 3, 5)));
  logger.error("the web process {} again within {} s, {} times in a row; showing the UI's error page in {} s",
               why, kQuickEnd.count(), webview->quick_ends, pause.count());
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(pause).count()),
                     load_ended_page_later, new std::string(webview->label), delete_label);
}

}  // namespace

std::expected<void, WindowFailure> GtkBackend::make_window(const WindowOptions& options) {
  common::expect_main_thread();
  if (webviews_.contains(options.webview_label)) return std::unexpected(WindowFailure::Window);
  std::vector<PageGlobal> page_globals = options.page_globals;
  // Only a window that a test drives opens the UI's test seams.
  if (options_.automation) page_globals.push_back({"__PELLUM_AUTOMATION__", "true"});
  const std::optional<std::string> globals = page_globals_script(page_globals);
  if (!globals) return std::unexpected(WindowFailure::Webview);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return std::unexpected(WindowFailure::Window);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
  gtk_window_set_icon(GTK_WINDOW(window), icon());

  auto webview = std::make_unique<Webview>();
  webview->label = options.webview_label;
  webview->window_label = options.label;
  webview->window = GTK_WINDOW(window);
  webview->content = webkit_user_content_manager_new();
  // Only the UI's own pages get the bridge and the globals, should the top frame ever show another (a
  // document that comes in without a load, such as about:blank, before it gives way to the UI).
  const std::string ui_pages = std::string(kUiOrigin) + "/*";
  const char* const allowed[] = {ui_pages.c_str(), nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(webview->content, bridge);
  webkit_user_script_unref(bridge);
  if (!page_globals.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(globals->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(webview->content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(webview->content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(webview->content, "script-message-with-reply-received::pellum",
                   G_CALLBACK(on_message_with_reply), webview.get());

  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", webview->content, "settings",
      settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (!view) {
    gtk_widget_destroy(window);
    return std::unexpected(WindowFailure::Webview);
  }
  webview->view = WEBKIT_WEB_VIEW(view);
  // Nothing of the UI takes a drop, and what WebKit does with one that no page takes is to load it in the top
  // frame, where a javascript: address runs in the UI: the view takes no drops at all.
  gtk_drag_dest_unset(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), webview.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), webview.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), webview.get());
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), webview.get());
  // The webview fills the window and follows its size.
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  webview->start = std::string(kUiOrigin) + "/" + options.app_path;
  webview->ended_page = webview->start + "?" + kEndedMark;
  guard_top_frame(*webview);
  webviews_.emplace(options.webview_label, std::move(webview));
  gtk_widget_show_all(window);
  return {};
}

}  // namespace framework::gtk
