#pragma once

// What the files of the GTK backend share: the backend, the state of each webview, and the few helpers that
// more than one file calls. It includes the window system's headers, so the layer table lets only
// framework/gtk/ include it; the rest of the program sees gtk_app.h.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <boost/json.hpp>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/guarded.h"
#include "common/log.h"
#include "common/thread_rules.h"
#include "framework/access.h"
#include "framework/desktop_entry.h"
#include "framework/gtk/gtk_app.h"

namespace framework::gtk {

namespace json = boost::json;
constexpr common::Logger logger{"framework::gtk"};

// The parts of an address (gtk_app.cpp).
std::string origin_of(const char* uri);
std::string scheme_of(std::string_view uri);
bool is_ui_address(const char* uri);

// What post_to_main hands to GLib (gtk_app.cpp).
gboolean run_posted_once(gpointer data);
void delete_posted(gpointer data);

// The web context's handlers, connected by make_context (gtk_app.cpp): the refused download (window.cpp), the
// URI schemes (schemes.cpp) and the automation session (automation.cpp).
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data);
void serve_handled(WebKitURISchemeRequest* request, gpointer);
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer);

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
  // Counts the documents of the top frame: a reply goes only to the page that asked.
  std::uint64_t page = 0;
  // The messages of the current page refused so far.
  std::uint64_t refused = 0;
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

// Logs what the page's refusals left unsaid, when its document is replaced or its window goes
// (page_calls.cpp).
void page_ended(Webview& webview);

// The process's one backend, set by run before the loop starts: GLib's callbacks, which carry no pointer to
// it, reach it here.
class GtkBackend;
extern GtkBackend* the_backend;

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
    posted_.fetch_add(1);
    auto* counted = new std::function<void()>([this, task = std::move(task)] {
      posted_.fetch_sub(1);
      task();
    });
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_once, counted, delete_posted);
  }

  // Runs `task` now when that keeps it in turn (on the main thread, with nothing posted before it still to
  // run), else posts it: a reply made on the main thread then costs the page no extra turn of the loop,
  // and still never overtakes an event or reply posted before it.
  void run_in_turn(std::function<void()> task) {
    if (on_main_thread() && posted_.load() == 0) return task();
    post_to_main(std::move(task));
  }

  std::expected<void, std::string> open_url(const std::string& url) override;

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    // The system would open the path cut short at the first NUL.
    if (path.native().find('\0') != std::string::npos) return std::unexpected("the path holds a NUL byte");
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
    common::expect_main_thread();
    GtkWindow* window = window_of(label);
    if (!window) return std::unexpected(std::string(kNoSuchWindow));
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    return {};
  }
  std::expected<void, std::string> hide(const std::string& label) {
    common::expect_main_thread();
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
    if (on_main_thread()) return work();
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
  void set_main_thread() { common::mark_this_thread(common::ThreadKind::Main); }
  static bool on_main_thread() { return common::this_thread_kind() == common::ThreadKind::Main; }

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
    common::expect_main_thread();
    WindowEvent event{.window_label = label_of(window)};
    app().handle_window_event(event);
    return event.prevent_close;
  }
  void window_destroyed(GtkWindow* window) {
    common::expect_main_thread();
    std::erase_if(webviews_, [&](const auto& entry) {
      if (entry.second->window != window) return false;
      page_ended(*entry.second);
      return true;
    });
    if (webviews_.empty()) g_main_loop_quit(loop_);
  }

  void send_event(Webview& webview, const std::string& name, const std::string& json);
  void on_message(Webview& webview, JSCValue* value, WebKitScriptMessageReply* reply);
  void top_frame_guarded(const std::string& label, WebKitUserContentFilter* filter, const std::string& why);
  std::string listen_all(Webview& webview, const json::array& listens, const access::Caller& caller);

  Webview* webview_of(const std::string& label) {
    common::expect_main_thread();
    const auto found = webviews_.find(label);
    return found == webviews_.end() ? nullptr : found->second.get();
  }
  GtkWindow* window_of(const std::string& label) {
    common::expect_main_thread();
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
  // Tasks posted to the main thread that have not started yet.
  std::atomic<int> posted_ = 0;
  std::vector<std::function<void()>> setup_calls_;
  bool setup_running_ = false;
  std::mutex setup_mutex_;
  std::condition_variable setup_wake_;
};

}  // namespace framework::gtk
