#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "framework/app.h"

namespace fakes {

// A window system that only writes down what the UI would have been told.
class RecordingBackend final : public framework::Backend {
 public:
  std::expected<void, std::string> deliver_event(const std::string& name, const std::string& json) override {
    if (broken) return std::unexpected("the window system is gone");
    events_.lock()->push_back(name + ' ' + json);
    return {};
  }

  // The events that begin with `prefix`, each as "<name> <payload>".
  std::vector<std::string> events(std::string_view prefix = "") const {
    std::vector<std::string> found = *events_.lock();
    std::erase_if(found, [prefix](const std::string& event) { return !event.starts_with(prefix); });
    return found;
  }

  void clear() { events_.lock()->clear(); }

  // An event as the page sends it.
  static std::expected<void, std::string> page_emits(const framework::AppHandle& app, const std::string& name,
                                                     const std::string& json) {
    return emit_from_page(app, name, json);
  }

  // The desktop's services, written down as "open_url <url>", "open_path <path>", "message <title>: <text>",
  // "autostart on" and "autostart off".
  std::expected<void, std::string> open_url(const std::string& url) override {
    return record("open_url " + url);
  }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return record("open_path " + path.string());
  }
  void show_message(const std::string& title, const std::string& text) override {
    (void)record("message " + title + ": " + text);
  }
  std::expected<void, std::string> enable_autostart() override {
    autostart = true;
    return record("autostart on");
  }
  std::expected<void, std::string> disable_autostart() override {
    autostart = false;
    return record("autostart off");
  }
  std::expected<bool, std::string> autostart_enabled() override { return autostart.load(); }

  // The window and tray, written down as "window <label> <title>", "show <label>", "hide <label>",
  // "tray <id>|<id>..." (a separator has an empty id), "register <scheme>" and "exit <code>".
  std::expected<void, framework::WindowFailure> create_window(
      const framework::WindowOptions& options) override {
    desktop_calls_.lock()->push_back("window " + options.label + ' ' + options.title);
    if (window_failure) return std::unexpected(*window_failure);
    return {};
  }
  std::expected<void, std::string> show_window(const std::string& label) override {
    return record("show " + label);
  }
  std::expected<void, std::string> hide_window(const std::string& label) override {
    return record("hide " + label);
  }
  std::expected<void, std::string> create_tray(std::vector<framework::MenuItem> menu,
                                               framework::MenuHandler on_menu) override {
    std::string call = "tray ";
    for (const framework::MenuItem& item : menu) call += (call.size() > 5 ? "|" : "") + item.id;
    *tray_handler_.lock() = std::move(on_menu);
    if (tray_failure) {
      desktop_calls_.lock()->push_back(std::move(call));
      return std::unexpected(*tray_failure);
    }
    return record(std::move(call));
  }
  std::expected<void, std::string> register_deep_link_scheme(const std::string& scheme) override {
    return record("register " + scheme);
  }
  std::vector<std::string> current_deep_links() override { return *deep_links.lock(); }
  void exit(int code) override { (void)record("exit " + std::to_string(code)); }

  // As if the user had picked the tray menu's item `id`.
  void pick_tray_item(const framework::AppHandle& app, const std::string& id) {
    const framework::MenuHandler handler = *tray_handler_.lock();
    if (handler) handler(app, id);
  }

  std::vector<std::string> desktop_calls() const { return *desktop_calls_.lock(); }

  std::atomic<bool> broken = false;
  std::atomic<bool> autostart = false;
  // When set, every desktop service fails with this text.
  std::optional<std::string> desktop_failure;
  std::optional<framework::WindowFailure> window_failure;
  std::optional<std::string> tray_failure;
  common::Guarded<std::vector<std::string>> deep_links;

 private:
  std::expected<void, std::string> record(std::string call) {
    desktop_calls_.lock()->push_back(std::move(call));
    if (desktop_failure) return std::unexpected(*desktop_failure);
    return {};
  }

  common::Guarded<std::vector<std::string>> events_;
  common::Guarded<std::vector<std::string>> desktop_calls_;
  common::Guarded<framework::MenuHandler> tray_handler_;
};

}  // namespace fakes
