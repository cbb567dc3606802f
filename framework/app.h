#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/async_mutex.h"
#include "common/lazy.h"
#include "common/text.h"
#include "framework/desktop.h"
#include "framework/invoke.h"
#include "framework/uri_scheme.h"

namespace framework {

class AppHandle;
namespace events {
template <class... Rows>
class Table;
}  // namespace events

// The origin under which the embedded web UI is shown.
inline constexpr std::string_view kUiOrigin = "app://localhost";

// What event names may hold besides ASCII letters and digits.
inline constexpr std::string_view kEventNameMarks = "-/:_";
constexpr bool is_event_name_char(char c) {
  return common::is_ascii_alphanumeric(c) || kEventNameMarks.contains(c);
}

// How a desktop service that there is no desktop for fails.
std::unexpected<std::string> no_desktop();

// The window system's side of the application. Besides events it offers the desktop's services; a backend
// that has no desktop keeps the defaults, which refuse.
class Backend {
 public:
  virtual ~Backend() = default;

  // Hands an event to every webview. Called from any thread, often under locks: it must not wait.
  virtual std::expected<void, std::string> deliver_event(const std::string& name,
                                                         const std::string& json) = 0;

  // Runs `task` on the main thread, later; never waits for it. Callable from any thread.
  virtual void post_to_main(std::function<void()> task);

  // The opener: the system's default program for a URL or an existing path, never through a shell.
  virtual std::expected<void, std::string> open_url(const std::string& url);
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path);

  // A message dialog that does not wait for the user.
  virtual void show_message(const std::string& title, const std::string& text);

  // The start-at-login entry, which passes "--minimize".
  virtual std::expected<void, std::string> enable_autostart();
  virtual std::expected<void, std::string> disable_autostart();
  virtual std::expected<bool, std::string> autostart_enabled();

  // The window with its webview, shown at once. Main thread only.
  virtual std::expected<void, WindowFailure> create_window(const WindowOptions& options);
  virtual std::expected<void, std::string> show_window(const std::string& label);
  virtual std::expected<void, std::string> hide_window(const std::string& label);
  // The tray icon (the default window icon) with its menu. Fails when nothing on the desktop would show it.
  // Main thread only.
  virtual std::expected<void, std::string> create_tray(std::vector<MenuItem> menu, MenuHandler on_menu);

  // Makes this program the system's handler of `scheme` links.
  virtual std::expected<void, std::string> register_deep_link_scheme(const std::string& scheme);
  // The links this process was last handed: by its own command line, or by a later start.
  virtual std::vector<std::string> current_deep_links();

  // Ends the main loop; the process exits with `code`. Callable from any thread.
  virtual void exit(int code);

 protected:
  // An event that the page itself sends (the framework's emit built-in), under a name of its choice: the only
  // one that no table declares.
  static std::expected<void, std::string> emit_from_page(const AppHandle& app, const std::string& name,
                                                         const std::string& json);
};

// The running application. Copies are cheap and refer to the same one; all of it is thread-safe.
class AppHandle {
 public:
  using Listener = std::function<void(const std::string& json)>;

  // The listener runs on the thread that emits.
  void listen(std::string name, Listener listener) const;

  // Builds the one managed value of type T, unless there is one already.
  template <class T, class... Args>
  void manage(Args&&... args) const {
    add_state(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }
  // Fatal when no T is managed.
  template <class T>
  T& state() const {
    return *static_cast<T*>(find_state(typeid(T)));
  }
  template <class T>
  bool manages() const {
    return has_state(typeid(T));
  }

  // The window system; null when there is none (tools and tests without a desktop).
  Backend* backend() const;

  // For the backend: starts the scheme's handler on the runtime and returns at once.
  void handle_uri_request(UriSchemeRequest request, UriSchemeResponder responder) const;
  // For the backend: hands a command call to the dispatcher; a name it does not know is refused with
  // "Command {} not found".
  void handle_invoke(InvokeCall call, InvokeResponder responder) const;
  // For the backend: runs the window-event handler, if there is one.
  void handle_window_event(WindowEvent& event) const;

 private:
  // Events go out through a table of them (framework/event.h), or from the page itself
  // (Backend::emit_from_page).
  template <class... Rows>
  friend class events::Table;
  friend class Backend;

  // To every webview and every native listener of that name.
  [[nodiscard]] std::expected<void, std::string> emit(const std::string& name, const std::string& json) const;
  // The same, for events whose loss is a fatal error.
  void emit_or_fatal(const std::string& name, const std::string& json) const;

  friend class AppBuilder;
  struct App;

  explicit AppHandle(std::shared_ptr<App> app) : app_(std::move(app)) {}
  void add_state(std::type_index type, std::shared_ptr<void> value) const;
  void* find_state(std::type_index type) const;
  bool has_state(std::type_index type) const;

  std::shared_ptr<App> app_;
};

class AppBuilder {
 public:
  struct Plugin {
    std::string name;
    std::string settings;  // JSON
  };

  // A plugin of a name registered before is removed first, so the later registration comes last.
  AppBuilder& plugin(std::string name, std::string settings = "{}");
  // In the order in which they start.
  const std::vector<Plugin>& plugins() const { return plugins_; }
  AppBuilder& register_asynchronous_uri_scheme(std::string scheme, UriSchemeHandler handler);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // Without a backend there are no webviews, and events reach native listeners only.
  AppHandle build(std::shared_ptr<Backend> backend) const;

 private:
  std::vector<Plugin> plugins_;
  std::map<std::string, UriSchemeHandler> schemes_;
  InvokeHandler invoke_;
  WindowEventHandler window_event_;
};

// How code outside a command reaches the application. Empty until set-up has placed the managed state; a
// reader that finds it empty does nothing. Taken before the AppState mutex.
extern const common::Lazy<common::AsyncMutex<std::optional<AppHandle>>> APP_HANDLE;

}  // namespace framework
