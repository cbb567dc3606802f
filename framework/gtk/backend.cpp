// The backend's own methods: the hand-off to the main thread, the set-up's window calls, the system's
// handlers, autostart, and the table of webviews.

#include "framework/gtk/backend.h"

#include <future>
#include <thread>

namespace framework::gtk {

std::expected<void, std::string> GtkBackend::deliver_event(const std::string& name, const std::string& json) {
  post_to_main([this, name, json] {
    for (auto& [label, webview] : webviews_) send_event(*webview, name, json);
  });
  return {};
}

void GtkBackend::post_to_main(std::function<void()> task) {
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
void GtkBackend::run_in_turn(std::function<void()> task) {
  if (on_main_thread() && posted_.load() == 0) return task();
  post_to_main(std::move(task));
}

std::expected<void, std::string> GtkBackend::open_path(const std::filesystem::path& path) {
  // The system would open the path cut short at the first NUL.
  if (path.native().find('\0') != std::string::npos) return std::unexpected("the path holds a NUL byte");
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  auto opened = open_url(uri);
  g_free(uri);
  return opened;
}

void GtkBackend::show_message(const std::string& title, const std::string& text) {
  post_to_main([this, title, text] {
    GtkWidget* dialog = gtk_message_dialog_new(main_window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

std::expected<void, std::string> GtkBackend::enable_autostart() {
  const desktop_entry::Entry entry{.name = options_.product_name, .exec = {executable(), "--minimize"}};
  return desktop_entry::write_atomically(desktop_entry::autostart_path(options_.identifier),
                                         desktop_entry::format(entry));
}

std::expected<void, std::string> GtkBackend::disable_autostart() {
  std::error_code error;
  std::filesystem::remove(desktop_entry::autostart_path(options_.identifier), error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<bool, std::string> GtkBackend::autostart_enabled() {
  std::error_code error;
  const bool exists = std::filesystem::exists(desktop_entry::autostart_path(options_.identifier), error);
  if (error) return std::unexpected(error.message());
  return exists;
}

// Runs `work` on the main thread and waits for it. The set-up runs on a thread of its own while the main
// thread serves only these calls; later, a caller must not hold up the main thread meanwhile.
template <class Work>
auto GtkBackend::on_main(Work work) -> decltype(work()) {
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

std::expected<void, WindowFailure> GtkBackend::create_window(const WindowOptions& options) {
  return on_main([&] { return make_window(options); });
}

std::expected<void, std::string> GtkBackend::show_window(const std::string& label) {
  return on_main([&] { return show(label); });
}

std::expected<void, std::string> GtkBackend::hide_window(const std::string& label) {
  return on_main([&] { return hide(label); });
}

std::expected<void, std::string> GtkBackend::show(const std::string& label) {
  common::expect_main_thread();
  GtkWindow* window = window_of(label);
  if (!window) return std::unexpected(std::string(kNoSuchWindow));
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
  return {};
}

std::expected<void, std::string> GtkBackend::hide(const std::string& label) {
  common::expect_main_thread();
  GtkWindow* window = window_of(label);
  if (!window) return std::unexpected(std::string(kNoSuchWindow));
  gtk_widget_hide(GTK_WIDGET(window));
  return {};
}

std::expected<void, std::string> GtkBackend::create_tray(std::vector<MenuItem> menu, MenuHandler on_menu) {
  return on_main([&] { return make_tray(std::move(menu), std::move(on_menu)); });
}

// On the main thread, while `setup` runs on another.
void GtkBackend::run_setup(const std::function<void()>& setup) {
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

// Every window's close comes here: the tray button, the UI's close button and the window manager's.
bool GtkBackend::close_requested(GtkWindow* window) {
  common::expect_main_thread();
  WindowEvent event{.window_label = label_of(window)};
  app().handle_window_event(event);
  return event.prevent_close;
}

void GtkBackend::window_destroyed(GtkWindow* window) {
  common::expect_main_thread();
  std::erase_if(webviews_, [&](const auto& entry) {
    if (entry.second->window != window) return false;
    page_ended(*entry.second);
    return true;
  });
  if (webviews_.empty()) g_main_loop_quit(loop_);
}

Webview* GtkBackend::webview_of(const std::string& label) {
  common::expect_main_thread();
  const auto found = webviews_.find(label);
  return found == webviews_.end() ? nullptr : found->second.get();
}

GtkWindow* GtkBackend::window_of(const std::string& label) {
  common::expect_main_thread();
  for (auto& [name, webview] : webviews_) {
    if (webview->window_label == label) return webview->window;
  }
  return nullptr;
}

std::string GtkBackend::label_of(GtkWindow* window) {
  for (auto& [name, webview] : webviews_) {
    if (webview->window == window) return webview->window_label;
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> GtkBackend::webview_labels() const {
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto& [name, webview] : webviews_) labels.emplace_back(name, webview->window_label);
  return labels;
}

GdkPixbuf* GtkBackend::icon() {
  if (!icon_) {
    icon_ =
        gdk_pixbuf_new_from_data(options_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, options_.icon_size,
                                 options_.icon_size, options_.icon_size * 4, nullptr, nullptr);
  }
  return icon_;
}

std::string GtkBackend::executable() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "pellum" : path.string();
}

std::unexpected<std::string> GtkBackend::take_error(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return std::unexpected(std::move(message));
}

}  // namespace framework::gtk
