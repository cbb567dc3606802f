#include "framework/gtk/gtk_app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <sys/utsname.h>
#include <algorithm>

#include "common/clock.h"
#include "common/fatal.h"
#include "common/files.h"
#include "common/guarded.h"
#include "common/log.h"
#include "common/runtime.h"
#include "framework/desktop_entry.h"
#include "framework/instance.h"

namespace framework::gtk {

namespace {

namespace json = boost::json;
constexpr common::Logger logger{"framework::gtk"};

// Messages from the page: larger ones, or ones nested deeper, are refused before they are read.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
constexpr int kMaxDepth = 64;
constexpr const char* kHandlerName = "pellum";
// What the framework-version query answers.
constexpr const char* kFrameworkVersion = "1.0.0";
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

// The page's side of the bridge, at document start in the top frame only. The key it asks for first is
// made at each load and held only in this closure; every later message carries it.
constexpr const char* kBridgeScript = R"js((() => {
  const post = (message) => window.webkit.messageHandlers.pellum.postMessage(JSON.stringify(message));
  const keyReady = post({ hello: true });
  const callbacks = new Map();
  let nextCallback = 1;
  // Subscriptions wait for the next message to the host, or for the end of the task when none goes, and
  // travel in it, each with an answer of its own: a page that subscribes to each of thousands of games
  // sends no message for each, and a command made after a subscription still runs after it. A hidden page
  // holds its timers back, so there they go at once.
  let listens = [];
  const sendListens = () => send({}).catch(() => {});
  const send = async (message) => {
    const key = await keyReady;
    const carried = listens;
    listens = [];
    if (!message.cmd && !carried.length) return null;
    if (carried.length) message.listen = carried.map((listen) => listen.args);
    let reply;
    try {
      reply = JSON.parse(await post({ key, ...message }));
    } catch (error) {
      for (const listen of carried) listen.reject(error);
      throw error;
    }
    carried.forEach((listen, i) => {
      const answer = reply.listened?.[i] ?? { err: "no answer" };
      "ok" in answer ? listen.resolve(answer.ok) : listen.reject(answer.err);
    });
    if ("ok" in reply) return reply.ok;
    throw reply.err;
  };
  const listen = (args) =>
    new Promise((resolve, reject) => {
      listens.push({ args, resolve, reject });
      if (listens.length === 1) document.hidden ? queueMicrotask(sendListens) : setTimeout(sendListens);
    });
  const invoke = (cmd, args = {}) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (cmd === "plugin:event|listen" && !raw) return listen(args ?? {});
    return send(raw ? { cmd, raw: true } : { cmd, payload: args ?? {} });
  };
  const internals = Object.freeze({
    invoke,
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, (message) => {
        if (once) callbacks.delete(id);
        callback(message);
      });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: "main" }),
      currentWebview: Object.freeze({ label: "frontend", windowLabel: "main" }),
    }),
  });
  const deliver = (handler, id, event, payload) => {
    const callback = callbacks.get(handler);
    if (callback) callback({ event, id, payload: JSON.parse(payload) });
  };
  Object.defineProperty(window, "__TAURI_INTERNALS__", { value: internals });
  Object.defineProperty(window, "__PELLUM_DELIVER__", { value: deliver });
})();)js";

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
  std::string script(kPageGlobalsScript);
  script.replace(script.find("%s"), 2, literal);
  return script;
}

std::string random_key() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) key += fmt::format("{:08x}", random());
  return key;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// "app://localhost" for "app://localhost/main/x"; empty for what has no such form.
std::string origin_of(const char* uri) {
  if (!uri) return "";
  const std::string_view text(uri);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == text.npos) return "";
  const std::size_t path = text.find_first_of("/?#", scheme_end + 3);
  return std::string(text.substr(0, path));
}

std::string scheme_of(std::string_view uri) {
  std::string scheme(uri.substr(0, uri.find(':')));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// The folder of this program's files that live as long as the session.
std::filesystem::path runtime_folder(const char* name) {
  return std::filesystem::path(g_get_user_runtime_dir()) / "pellum" / name;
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

void run_posted(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

gboolean run_posted_once(gpointer data) {
  try {
    run_posted(data);
  } catch (const common::FatalError&) {
    // The crash report is written; on the main thread a fatal error ends the process.
    std::_Exit(EXIT_FAILURE);
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

struct Listener {
  std::uint64_t id;
  std::uint64_t handler;
};

struct Webview {
  std::string label;
  std::string window_label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The addresses of the UI's start page, and of the same page marked for the UI to show its error page.
  std::string start;
  std::string ended_page;
  // The current page's key, and whether its script has asked for it.
  std::string key;
  bool key_given = false;
  std::map<std::string, std::vector<Listener>> listeners;
  // When the UI was last loaded again after an end of the web process, and how many times in a row the web
  // process has ended, each soon after such a load.
  std::optional<common::Instant> reloaded;
  int quick_ends = 0;
  std::uint64_t next_listener = 1;
  // The last button press in the page, for moving the window by dragging.
  int button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 press_time = 0;
};

class GtkBackend;
GtkBackend* the_backend = nullptr;

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Options options) : options_(std::move(options)), deep_links_(options_.deep_links) {}

  void attach(const AppHandle& app) { app_.emplace(app); }
  const AppHandle& app() const { return *app_; }
  GMainLoop* loop() const { return loop_; }
  void set_loop(GMainLoop* loop) { loop_ = loop; }
  int exit_code() const { return exit_code_; }
  const Options& options() const { return options_; }

  std::expected<void, std::string> deliver_event(const std::string& name, const std::string& json) override {
    post_to_main([this, name, json] {
      for (auto& [label, webview] : webviews_) send_event(*webview, name, json);
    });
    return {};
  }

  void post_to_main(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_once, new std::function<void()>(std::move(task)),
                    delete_posted);
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    return take_error(error);
  }

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    auto opened = open_url(uri);
    g_free(uri);
    return opened;
  }

  void show_message(const std::string& title, const std::string& text) override {
    post_to_main([this, title, text] {
      GtkWidget* dialog = gtk_message_dialog_new(main_window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                                 GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(dialog);
    });
  }

  std::expected<void, std::string> enable_autostart() override {
    const desktop_entry::Entry entry{.name = options_.product_name, .exec = {executable(), "--minimize"}};
    return desktop_entry::write_atomically(desktop_entry::autostart_path(options_.identifier),
                                           desktop_entry::format(entry));
  }
  std::expected<void, std::string> disable_autostart() override {
    std::error_code error;
    std::filesystem::remove(desktop_entry::autostart_path(options_.identifier), error);
    if (error) return std::unexpected(error.message());
    return {};
  }
  std::expected<bool, std::string> autostart_enabled() override {
    std::error_code error;
    const bool exists = std::filesystem::exists(desktop_entry::autostart_path(options_.identifier), error);
    if (error) return std::unexpected(error.message());
    return exists;
  }

  std::expected<void, WindowFailure> create_window(const WindowOptions& options) override {
    return on_main([&] { return make_window(options); });
  }
  std::expected<void, WindowFailure> make_window(const WindowOptions& options);
  std::expected<void, std::string> show_window(const std::string& label) override {
    return on_main([&] { return show(label); });
  }
  std::expected<void, std::string> hide_window(const std::string& label) override {
    return on_main([&] { return hide(label); });
  }
  std::expected<void, std::string> show(const std::string& label) {
    GtkWindow* window = window_of(label);
    if (!window) return std::unexpected(std::string(kNoSuchWindow));
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    return {};
  }
  std::expected<void, std::string> hide(const std::string& label) {
    GtkWindow* window = window_of(label);
    if (!window) return std::unexpected(std::string(kNoSuchWindow));
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  }
  std::expected<void, std::string> create_tray(std::vector<MenuItem> menu, MenuHandler on_menu) override {
    return on_main([&] { return make_tray(std::move(menu), std::move(on_menu)); });
  }
  std::expected<void, std::string> make_tray(std::vector<MenuItem> menu, MenuHandler on_menu);

  // Runs `work` on the main thread and waits for it. The set-up runs on a thread of its own while the main
  // thread serves only these calls; later, a caller must not hold up the main thread meanwhile.
  template <class Work>
  auto on_main(Work work) -> decltype(work()) {
    if (std::this_thread::get_id() == main_thread_) return work();
    std::promise<decltype(work())> result;
    std::function<void()> task = [&] { result.set_value(work()); };
    bool queued = false;
    {
      std::scoped_lock lock(setup_mutex_);
      if (setup_running_) {
        setup_calls_.push_back(task);
        setup_wake_.notify_all();
        queued = true;
      }
    }
    if (!queued) post_to_main(task);
    return result.get_future().get();
  }

  // On the main thread, while `setup` runs on another.
  void run_setup(const std::function<void()>& setup) {
    setup_running_ = true;
    std::thread worker([&] {
      setup();
      std::scoped_lock lock(setup_mutex_);
      setup_running_ = false;
      setup_wake_.notify_all();
    });
    std::unique_lock lock(setup_mutex_);
    for (;;) {
      setup_wake_.wait(lock, [&] { return !setup_calls_.empty() || !setup_running_; });
      if (setup_calls_.empty()) break;
      std::vector<std::function<void()>> ready;
      ready.swap(setup_calls_);
      lock.unlock();
      for (auto& call : ready) call();
      lock.lock();
    }
    lock.unlock();
    worker.join();
  }
  void set_main_thread() { main_thread_ = std::this_thread::get_id(); }

  std::expected<void, std::string> register_deep_link_scheme(const std::string& scheme) override;
  std::vector<std::string> current_deep_links() override { return *deep_links_.lock(); }

  void exit(int code) override {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }

  void receive_handover(std::vector<std::string> args);
  void pick_menu_item(const std::string& id) {
    if (on_menu_) on_menu_(app(), id);
  }
  void run_builtin(Webview& webview, const std::string& key, const json::object& args,
                   InvokeResponder responder);

  // Every window's close comes here: the tray button, the UI's close button and the window manager's.
  bool close_requested(GtkWindow* window) {
    WindowEvent event{.window_label = label_of(window)};
    app().handle_window_event(event);
    return event.prevent_close;
  }
  void window_destroyed(GtkWindow* window) {
    std::erase_if(webviews_, [&](const auto& entry) { return entry.second->window == window; });
    if (webviews_.empty()) g_main_loop_quit(loop_);
  }

  void send_event(Webview& webview, const std::string& name, const std::string& json);
  void on_message(Webview& webview, JSCValue* value, WebKitScriptMessageReply* reply);
  void top_frame_guarded(const std::string& label, WebKitUserContentFilter* filter, const std::string& why);
  std::string listen_all(Webview& webview, const json::array& listens, const access::Caller& caller);

  Webview* webview_of(const std::string& label) {
    const auto found = webviews_.find(label);
    return found == webviews_.end() ? nullptr : found->second.get();
  }
  GtkWindow* window_of(const std::string& label) {
    for (auto& [name, webview] : webviews_) {
      if (webview->window_label == label) return webview->window;
    }
    return nullptr;
  }
  GtkWindow* main_window() { return window_of(std::string(kMainWindowLabel)); }
  std::string label_of(GtkWindow* window) {
    for (auto& [name, webview] : webviews_) {
      if (webview->window == window) return webview->window_label;
    }
    return "";
  }
  std::vector<std::pair<std::string, std::string>> webview_labels() const {
    std::vector<std::pair<std::string, std::string>> labels;
    for (const auto& [name, webview] : webviews_) labels.emplace_back(name, webview->window_label);
    return labels;
  }

  WebKitWebContext* context() { return context_; }
  void set_context(WebKitWebContext* context) { context_ = context; }

  GdkPixbuf* icon() {
    if (!icon_) {
      icon_ =
          gdk_pixbuf_new_from_data(options_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, options_.icon_size,
                                   options_.icon_size, options_.icon_size * 4, nullptr, nullptr);
    }
    return icon_;
  }

  static std::string executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "pellum" : path.string();
  }

  static std::unexpected<std::string> take_error(GError* error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }

 private:
  Options options_;
  std::optional<AppHandle> app_;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_ = 0;
  common::Guarded<std::vector<std::string>> deep_links_;
  std::map<std::string, std::unique_ptr<Webview>> webviews_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  MenuHandler on_menu_;
  std::vector<std::string> menu_ids_;
  std::thread::id main_thread_;
  std::vector<std::function<void()>> setup_calls_;
  bool setup_running_ = false;
  std::mutex setup_mutex_;
  std::condition_variable setup_wake_;
};

// ---- The window and its webview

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

bool is_ui_address(const char* uri) { return origin_of(uri) == kUiOrigin; }

// A new document in the top frame, or none. The old one's key and listeners go with it; only a page of the UI
// may ask for the new key.
void new_page(Webview& webview, bool of_the_ui) {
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
  return json::serialize(json::array{rule(".*", "block"), rule(ui_pages, "ignore-previous-rules")});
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

void GtkBackend::top_frame_guarded(const std::string& label, WebKitUserContentFilter* filter,
                                   const std::string& why) {
  Webview* webview = webview_of(label);
  if (!filter) {
    // An unguarded window would show any page that the UI is led to: none is shown.
    return post_to_main([why] { common::fatal("could not keep the window on the UI: " + why); });
  }
  if (webview) {
    webkit_user_content_manager_add_filter(webview->content, filter);
    webkit_web_view_load_uri(webview->view, webview->start.c_str());
  }
  webkit_user_content_filter_unref(filter);
}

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

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer) {
  if (is_ui_address(uri)) return FALSE;
  // The top frame was refused another page: the UI's page stays as it was, and no error page takes its place.
  open_in_browser(uri);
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
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  // No page opens a window of its own.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A script's window.open, which asks for no policy decision.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// Whatever else starts a download (a link's download attribute, a script): it ends before anything is
// written.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  logger.info("refused a download of scheme \"{}\"", scheme_of(uri ? uri : ""));
  webkit_download_cancel(download);
}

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

std::expected<void, WindowFailure> GtkBackend::make_window(const WindowOptions& options) {
  if (webviews_.contains(options.webview_label)) return std::unexpected(WindowFailure::Window);
  const std::optional<std::string> globals = page_globals_script(options.page_globals);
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
  if (!options.page_globals.empty()) {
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

// ---- Events into the page

void GtkBackend::send_event(Webview& webview, const std::string& name, const std::string& json) {
  const auto found = webview.listeners.find(name);
  if (found == webview.listeners.end()) return;
  for (const Listener& listener : found->second) {
    // Name and payload travel as arguments, never as script text.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "handler",
                          g_variant_new_double(static_cast<double>(listener.handler)));
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(listener.id)));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(json.c_str()));
    webkit_web_view_call_async_javascript_function(
        webview.view, "window.__PELLUM_DELIVER__?.(handler, id, name, payload)", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// ---- Calls from the page

void reply_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Replies once, on the main thread, with {"ok": value} or {"err": text}, and the answers to the
// subscriptions that came with the message under "listened".
InvokeResponder responder_for(WebKitScriptMessageReply* reply, JSCContext* context, std::string listened) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return InvokeResponder([reply, context, listened = std::move(listened)](InvokeReply answer) {
    std::string text;
    if (answer) {
      text = "{\"ok\":" + (answer->empty() ? std::string("null") : *answer);
    } else {
      text = "{\"err\":" + json::serialize(json::value(answer.error()));
    }
    text += listened.empty() ? "}" : ",\"listened\":" + listened + "}";
    the_backend->post_to_main([reply, context, text = std::move(text)] {
      reply_text(reply, context, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

void GtkBackend::on_message(Webview& webview, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  const auto refuse = [&](const char* why) {
    logger.warn("refused a message from the page: {}", why);
    webkit_script_message_reply_return_error_message(reply, "refused");
  };
  // Only the UI's own page, in the top frame (the only one that holds the key), reaches anything.
  if (!is_ui_address(webkit_web_view_get_uri(webview.view))) return refuse("not the UI's page");
  if (!jsc_value_is_string(value)) return refuse("not text");
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  if (text.size() > kMaxMessage) return refuse("too large");

  json::parse_options limits;
  limits.max_depth = kMaxDepth;
  std::error_code error;
  json::value message = json::parse(text, error, {}, limits);
  if (error || !message.is_object()) return refuse("malformed");
  json::object& fields = message.as_object();

  if (fields.contains("hello")) {
    if (webview.key_given) return refuse("the key was given already");
    webview.key_given = true;
    return reply_text(reply, context, webview.key);
  }
  const json::value* key = fields.if_contains("key");
  if (!webview.key_given || !key || !key->is_string() ||
      !constant_time_equal(key->as_string(), webview.key)) {
    return refuse("wrong key");
  }
  const access::Caller caller{.webview = webview.label, .window = webview.window_label, .local = true};
  // Subscriptions that came with the message are made before its command runs.
  std::string listened;
  if (const json::value* listens = fields.if_contains("listen")) {
    if (!listens->is_array()) return refuse("malformed");
    listened = listen_all(webview, listens->as_array(), caller);
  }
  const json::value* command = fields.if_contains("cmd");
  if (!command && !listened.empty()) return responder_for(reply, context, std::move(listened)).reply("null");
  if (!command || !command->is_string()) return refuse("no command");
  const json::value* payload = fields.if_contains("payload");
  const json::value empty = json::object();

  InvokeCall call{.command = std::string(command->as_string()),
                  .payload = json::serialize(payload ? *payload : empty),
                  .raw_bytes = fields.contains("raw"),
                  .webview_label = webview.label,
                  .window_label = webview.window_label};
  InvokeResponder responder = responder_for(reply, context, std::move(listened));
  if (!call.command.starts_with("plugin:")) return app().handle_invoke(std::move(call), std::move(responder));

  if (auto allowed = access::decide(*options_.access, call.command, caller); !allowed) {
    return responder.reply(std::unexpected(allowed.error()));
  }
  run_builtin(webview, call.command,
              payload && payload->is_object() ? payload->as_object() : empty.as_object(),
              std::move(responder));
}

// ---- Built-in commands

std::string json_text(const json::value& value) { return json::serialize(value); }

std::string string_arg(const json::object& args, std::string_view key) {
  const json::value* value = args.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : "";
}

// Subscribes the page to an event; the answer is the subscription's id.
std::expected<std::uint64_t, std::string> listen(Webview& webview, const json::object& args) {
  const std::string event = string_arg(args, "event");
  const json::value* handler = args.if_contains("handler");
  if (event.empty() || !handler || !handler->is_number())
    return std::unexpected("invalid args for plugin:event|listen");
  const std::uint64_t id = webview.next_listener++;
  webview.listeners[event].push_back({id, static_cast<std::uint64_t>(handler->to_number<double>())});
  return id;
}

// Each subscription as plugin:event|listen would make it; the answers in the same order, as a JSON array of
// {"ok": id} or {"err": text}.
std::string GtkBackend::listen_all(Webview& webview, const json::array& listens,
                                   const access::Caller& caller) {
  const auto allowed = access::decide(*options_.access, "plugin:event|listen", caller);
  json::array answers;
  answers.reserve(listens.size());
  for (const json::value& args : listens) {
    std::expected<std::uint64_t, std::string> id = std::unexpected("invalid args for plugin:event|listen");
    if (!allowed) {
      id = std::unexpected(allowed.error());
    } else if (args.is_object()) {
      id = listen(webview, args.as_object());
    }
    answers.push_back(id ? json::object{{"ok", *id}} : json::object{{"err", id.error()}});
  }
  return json::serialize(answers);
}

bool allowed_outside_link(const std::string& url, const std::vector<std::string>& patterns) {
  const std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  if (url.size() <= scheme.size() + 1) return false;
  return std::ranges::any_of(patterns,
                             [&](const std::string& pattern) { return access::matches(pattern, url); });
}

struct DialogReply {
  InvokeResponder responder;
  bool folder_or_file;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogReply> pending(static_cast<DialogReply*>(data));
  json::value answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) answer = json::string(path);
    g_free(path);
  }
  pending->responder.reply(json_text(answer));
  g_object_unref(dialog);
}

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogReply> pending(static_cast<DialogReply*>(data));
  pending->responder.reply(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

std::string locale_tag() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (!value || !*value || std::string_view(value) == "C" || std::string_view(value) == "POSIX") continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::ranges::replace(tag, '_', '-');
    return json_text(json::string(tag));
  }
  return "null";
}

void GtkBackend::run_builtin(Webview& webview, const std::string& key, const json::object& args,
                             InvokeResponder responder) {
  const auto reply = [&](std::string value) { responder.reply(std::move(value)); };
  const auto fail = [&](std::string text) { responder.reply(std::unexpected(std::move(text))); };
  const auto done = [&](std::expected<void, std::string> outcome) {
    outcome ? reply("null") : fail(outcome.error());
  };
  GtkWindow* window = webview.window;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  const auto flag = [&](bool value) { reply(value ? "true" : "false"); };
  const auto size = [&](int width, int height) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    reply(json_text(json::object{{"width", width * scale}, {"height", height * scale}}));
  };
  const auto position = [&](int x, int y) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    reply(json_text(json::object{{"x", x * scale}, {"y", y * scale}}));
  };

  if (key == "plugin:event|listen") {
    const auto id = listen(webview, args);
    return id ? reply(std::to_string(*id)) : fail(id.error());
  }
  if (key == "plugin:event|unlisten") {
    const json::value* id = args.if_contains("eventId");
    if (!id || !id->is_number()) return fail("invalid args for plugin:event|unlisten");
    const auto number = static_cast<std::uint64_t>(id->to_number<double>());
    std::erase_if(webview.listeners[string_arg(args, "event")],
                  [&](const Listener& l) { return l.id == number; });
    return reply("null");
  }
  if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    const json::value* payload = args.if_contains("payload");
    return done(app().emit(string_arg(args, "event"), payload ? json_text(*payload) : "null"));
  }

  if (key == "plugin:window|minimize") return gtk_window_iconify(window), reply("null");
  if (key == "plugin:window|maximize") return gtk_window_maximize(window), reply("null");
  if (key == "plugin:window|toggle_maximize" || key == "plugin:window|internal_toggle_maximize") {
    gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    return reply("null");
  }
  // The same path as the window manager's close: hidden to the tray, or destroyed.
  if (key == "plugin:window|close") {
    reply("null");
    return gtk_window_close(window);
  }
  if (key == "plugin:window|start_dragging") {
    if (webview.button == 0) return fail("no button is pressed");
    gtk_window_begin_move_drag(window, webview.button, webview.root_x, webview.root_y, webview.press_time);
    return reply("null");
  }
  if (key == "plugin:window|is_maximized") return flag(gtk_window_is_maximized(window));
  if (key == "plugin:window|is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (key == "plugin:window|is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (key == "plugin:window|is_focused") return flag(gtk_window_is_active(window));
  if (key == "plugin:window|is_visible") return flag(gtk_widget_is_visible(GTK_WIDGET(window)));
  if (key == "plugin:window|is_decorated") return flag(gtk_window_get_decorated(window));
  if (key == "plugin:window|is_resizable" || key == "plugin:window|is_maximizable") {
    return flag(gtk_window_get_resizable(window));
  }
  if (key == "plugin:window|is_minimizable" || key == "plugin:window|is_closable" ||
      key == "plugin:window|is_enabled") {
    return flag(true);
  }
  if (key == "plugin:window|is_always_on_top") return flag(state & GDK_WINDOW_STATE_ABOVE);
  if (key == "plugin:window|title") return reply(json_text(json::string(gtk_window_get_title(window) ?: "")));
  if (key == "plugin:window|scale_factor")
    return reply(std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
  if (key == "plugin:window|get_all_windows")
    return reply(json_text(json::array{json::string(webview.window_label)}));
  if (key == "plugin:window|inner_size" || key == "plugin:window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size(width, height);
  }
  if (key == "plugin:window|inner_position" || key == "plugin:window|outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return position(x, y);
  }
  if (key == "plugin:window|theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return reply(dark ? "\"dark\"" : "\"light\"");
  }

  if (key == "plugin:webview|get_all_webviews") {
    json::array all;
    for (const auto& [label, window_label] : webview_labels()) {
      all.push_back(json::object{{"label", label}, {"windowLabel", window_label}});
    }
    return reply(json_text(all));
  }
  if (key == "plugin:webview|webview_position") return reply(R"({"x":0,"y":0})");
  if (key == "plugin:webview|webview_size") {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(webview.view), &allocation);
    return size(allocation.width, allocation.height);
  }
  // This program carries no developer tools.
  if (key == "plugin:webview|internal_toggle_devtools") return reply("null");

  if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
    const json::value* options_value = args.if_contains("options");
    const json::object options =
        options_value && options_value->is_object() ? options_value->as_object() : json::object();
    const json::value* directory = options.if_contains("directory");
    const bool folder = directory && directory->is_bool() && directory->as_bool();
    const bool save = key == "plugin:dialog|save";
    const std::string title = string_arg(options, "title");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window,
                                    save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN,
                                    nullptr, nullptr);
    if (const std::string start = string_arg(options, "defaultPath"); !start.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    auto* pending = new DialogReply{std::move(responder), true};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return;
  }
  if (key == "plugin:dialog|message" || key == "plugin:dialog|ask" || key == "plugin:dialog|confirm") {
    const bool question = key != "plugin:dialog|message";
    GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               key == "plugin:dialog|ask" ? GTK_BUTTONS_YES_NO
                                               : question                 ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_OK,
                                               "%s", string_arg(args, "message").c_str());
    if (const std::string title = string_arg(args, "title"); !title.empty()) {
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    }
    auto* pending = new DialogReply{std::move(responder), false};
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), pending);
    gtk_widget_show(dialog);
    return;
  }

  if (key == "plugin:shell|open" || key == "plugin:opener|open_url") {
    const std::string url = string_arg(args, key == "plugin:shell|open" ? "path" : "url");
    if (!allowed_outside_link(url, options_.access->opener_urls)) return fail("Not allowed to open this URL");
    return done(open_url(url));
  }
  if (key == "plugin:opener|reveal_item_in_dir") {
    const std::filesystem::path path = string_arg(args, "path");
    if (path.empty() || !path.is_absolute()) return fail("the path must be absolute");
    return done(open_path(path.parent_path()));
  }

  if (key == "plugin:os|platform" || key == "plugin:os|os_type") return reply("\"linux\"");
  if (key == "plugin:os|family") return reply("\"unix\"");
  if (key == "plugin:os|arch") return reply("\"x86_64\"");
  if (key == "plugin:os|exe_extension") return reply("\"\"");
  if (key == "plugin:os|locale") return reply(locale_tag());
  if (key == "plugin:os|version") {
    struct utsname system {};
    return reply(json_text(json::string(::uname(&system) == 0 ? system.release : "")));
  }

  if (key == "plugin:deep-link|get_current") {
    const auto links = current_deep_links();
    if (links.empty()) return reply("null");
    json::array all;
    for (const std::string& link : links) all.push_back(json::string(link));
    return reply(json_text(all));
  }

  if (key == "plugin:app|name") return reply(json_text(json::string(options_.product_name)));
  if (key == "plugin:app|identifier") return reply(json_text(json::string(options_.identifier)));
  if (key == "plugin:app|version") return reply(json_text(json::string(options_.version)));
  if (key == "plugin:app|framework_version") return reply(json_text(json::string(kFrameworkVersion)));

  if (key.starts_with("plugin:path|")) {
    const std::filesystem::path path = string_arg(args, "path");
    if (key == "plugin:path|basename") return reply(json_text(json::string(path.filename().string())));
    if (key == "plugin:path|dirname") return reply(json_text(json::string(path.parent_path().string())));
    if (key == "plugin:path|extname")
      return reply(json_text(json::string(path.extension().string().substr(path.has_extension() ? 1 : 0))));
    if (key == "plugin:path|is_absolute") return flag(path.is_absolute());
    if (key == "plugin:path|normalize")
      return reply(json_text(json::string(path.lexically_normal().string())));
    if (key == "plugin:path|join") {
      std::filesystem::path joined;
      if (const json::value* paths = args.if_contains("paths"); paths && paths->is_array()) {
        for (const json::value& part : paths->as_array()) {
          if (part.is_string()) joined /= std::string(part.as_string());
        }
      }
      return reply(json_text(json::string(joined.lexically_normal().string())));
    }
  }
  fail(key + " is not available in this client");
}

// ---- The tray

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

void on_menu_item(GtkMenuItem*, gpointer data) {
  the_backend->pick_menu_item(static_cast<const char*>(data));
}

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
  if (made || !gdk_pixbuf_save(icon(), (folder / (icon_name + ".png")).c_str(), "png", &error, nullptr)) {
    return error ? take_error(error) : std::unexpected(made.message());
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  indicator_ = app_indicator_new_with_path(options_.identifier.c_str(), icon_name.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  GtkWidget* items = gtk_menu_new();
  menu_ids_.clear();
  menu_ids_.reserve(menu.size());
  for (const MenuItem& item : menu) {
    GtkWidget* widget =
        item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    menu_ids_.push_back(item.id);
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

// ---- Deep links

std::expected<void, std::string> GtkBackend::register_deep_link_scheme(const std::string& scheme) {
  const desktop_entry::Entry entry{.name = options_.product_name,
                                   .exec = {executable(), "%u"},
                                   .mime_types = {"x-scheme-handler/" + scheme},
                                   .no_display = true};
  std::string text = desktop_entry::format(entry);
  // The field code stays unquoted: the desktop puts the link there.
  const std::string quoted_code = desktop_entry::quote_exec_argument("%u");
  text.replace(text.find(quoted_code), quoted_code.size(), "%u");
  const auto path = desktop_entry::applications_path(options_.identifier);
  if (auto written = desktop_entry::write_atomically(path, text); !written) return written;
  char* xdg_mime = g_find_program_in_path("xdg-mime");
  if (!xdg_mime) return {};
  const std::string handler = path.filename().string();
  const std::string mime = "x-scheme-handler/" + scheme;
  const char* argv[] = {xdg_mime, "default", handler.c_str(), mime.c_str(), nullptr};
  GError* error = nullptr;
  gint status = 0;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                                    nullptr, nullptr, nullptr, nullptr, &status, &error);
  g_free(xdg_mime);
  if (!ran) return take_error(error);
  if (!g_spawn_check_wait_status(status, &error)) return take_error(error);
  return {};
}

void GtkBackend::receive_handover(std::vector<std::string> args) {
  const auto link = instance::deep_link_of(args, options_.deep_link_schemes);
  if (!link) return;
  *deep_links_.lock() = {*link};
  // The link holds a token: only its scheme goes to the log.
  logger.info("received a {} link from another start", scheme_of(*link));
  if (!app().emit("deep-link://new-url", json::serialize(json::array{json::string(*link)}))) {
    logger.warn("could not pass on a deep link");
  }
}

// ---- Schemes

void finish(WebKitURISchemeRequest* request, const UriSchemeResponse& response) {
  GBytes* body = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void fail_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  const assets::AssetTable& table = *the_backend->options().assets;
  const assets::AssetEntry* entry = assets::resolve(table, webkit_uri_scheme_request_get_path(request));
  if (!entry) return fail_not_found(request);
  const auto answer = [request, entry](std::optional<std::string> bytes) {
    if (!bytes) return fail_not_found(request);
    finish(request, {.headers = {{"Content-Type", entry->content_type}}, .body = std::move(*bytes)});
  };
  if (entry->unpacked_size < assets::kLargeAsset || !entry->compressed)
    return answer(assets::unpack(table, *entry));
  // A large file is unpacked off the main loop.
  g_object_ref(request);
  boost::asio::post(common::blocking_pool(), [request, entry, answer, &table] {
    auto bytes = std::make_shared<std::optional<std::string>>(assets::unpack(table, *entry));
    the_backend->post_to_main([request, bytes, answer] {
      answer(std::move(*bytes));
      g_object_unref(request);
    });
  });
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) { serve_app(request, data); }

void serve_handled(WebKitURISchemeRequest* request, gpointer) {
  UriSchemeRequest asked{.method = webkit_uri_scheme_request_get_http_method(request)
                                       ? webkit_uri_scheme_request_get_http_method(request)
                                       : "GET",
                         .uri = webkit_uri_scheme_request_get_uri(request)};
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) asked.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[8192];
    gssize got = 0;
    while ((got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      asked.body.append(buffer, static_cast<std::size_t>(got));
    }
    g_object_unref(body);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    asked.webview_origin = origin_of(webkit_web_view_get_uri(view));
  }
  g_object_ref(request);
  the_backend->app().handle_uri_request(
      std::move(asked), UriSchemeResponder([request](UriSchemeResponse response) {
        auto shared = std::make_shared<UriSchemeResponse>(std::move(response));
        the_backend->post_to_main([request, shared] {
          finish(request, *shared);
          g_object_unref(request);
        });
      }));
}

// ---- Automation, for tests only

GtkWidget* automation_view(WebKitAutomationSession*, gpointer) {
  for (const auto& [label, window] : the_backend->webview_labels()) {
    if (Webview* webview = the_backend->webview_of(label)) return GTK_WIDGET(webview->view);
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, the_backend->options().identifier.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

WebKitWebContext* make_context(const Options& options) {
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "server", "object"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "app", serve_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "server", serve_handled, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "object", serve_handled, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return context;
}

struct SetupHook {
  std::function<void(const AppHandle&)> setup;
};

gboolean run_setup(gpointer data) {
  auto* hook = static_cast<SetupHook*>(data);
  bool failed = false;
  the_backend->run_setup([&] {
    try {
      hook->setup(the_backend->app());
    } catch (const common::FatalError&) {
      failed = true;
    }
  });
  // The crash report is written; a fatal error of the set-up ends the process.
  if (failed) std::_Exit(EXIT_FAILURE);
  return G_SOURCE_REMOVE;
}

}  // namespace

int run(Options options, const AppBuilder& builder, std::function<void(const AppHandle&)> setup) {
  if (!gtk_init_check(nullptr, nullptr)) common::fatal("failed to run the application: no display");
  g_set_prgname(options.identifier.c_str());
  g_set_application_name(options.product_name.c_str());
  auto backend = std::make_shared<GtkBackend>(std::move(options));
  the_backend = backend.get();
  backend->set_main_thread();
  backend->set_context(make_context(backend->options()));
  backend->attach(builder.build(backend));
  backend->set_loop(g_main_loop_new(nullptr, FALSE));

  // The set-up comes first in the loop's first iteration, before any other event.
  SetupHook hook{std::move(setup)};
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, &hook, nullptr);
  g_main_loop_run(backend->loop());
  return backend->exit_code();
}

void receive_handover(std::vector<std::string> args) {
  if (!the_backend) return;
  the_backend->post_to_main(
      [args = std::move(args)]() mutable { the_backend->receive_handover(std::move(args)); });
}

}  // namespace framework::gtk
