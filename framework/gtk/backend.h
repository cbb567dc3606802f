#pragma once

// What the files of the GTK backend share: the backend, the state of each webview, and the few helpers that
// more than one file calls. It includes the window system's headers, so the layer table lets only
// framework/gtk/ include it; the rest of the program sees gtk_app.h.

#include <gtk/gtk.h>
#include <jsc/jsc.h>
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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

  std::expected<void, std::string> deliver_event(const std::string& name, const std::string& json) override;
  void post_to_main(std::function<void()> task) override;
  void run_in_turn(std::function<void()> task);

  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  void show_message(const std::string& title, const std::string& text) override;

  std::expected<void, std::string> enable_autostart() override;
  std::expected<void, std::string> disable_autostart() override;
  std::expected<bool, std::string> autostart_enabled() override;

  std::expected<void, WindowFailure> create_window(const WindowOptions& options) override;
  std::expected<void, WindowFailure> make_window(const WindowOptions& options);
  std::expected<void, std::string> show_window(const std::string& label) override;
  std::expected<void, std::string> hide_window(const std::string& label) override;
  std::expected<void, std::string> show(const std::string& label);
  std::expected<void, std::string> hide(const std::string& label);
  std::expected<void, std::string> create_tray(std::vector<MenuItem> menu, MenuHandler on_menu) override;
  std::expected<void, std::string> make_tray(std::vector<MenuItem> menu, MenuHandler on_menu);

  void run_setup(const std::function<void()>& setup);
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

  bool close_requested(GtkWindow* window);
  void window_destroyed(GtkWindow* window);

  void send_event(Webview& webview, const std::string& name, const std::string& json);
  void on_message(Webview& webview, JSCValue* value, WebKitScriptMessageReply* reply);
  void top_frame_guarded(const std::string& label, WebKitUserContentFilter* filter, const std::string& why);
  std::string listen_all(Webview& webview, const json::array& listens, const access::Caller& caller);

  Webview* webview_of(const std::string& label);
  GtkWindow* window_of(const std::string& label);
  GtkWindow* main_window() { return window_of(std::string(kMainWindowLabel)); }
  std::string label_of(GtkWindow* window);
  std::vector<std::pair<std::string, std::string>> webview_labels() const;

  WebKitWebContext* context() { return context_; }
  void set_context(WebKitWebContext* context) { context_ = context; }

  GdkPixbuf* icon();

  static std::string executable();
  static std::unexpected<std::string> take_error(GError* error);

 private:
  template <class Work>
  auto on_main(Work work) -> decltype(work());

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
