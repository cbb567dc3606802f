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

  std::vector<std::string> desktop_calls() const { return *desktop_calls_.lock(); }

  std::atomic<bool> broken = false;
  std::atomic<bool> autostart = false;
  // When set, every desktop service fails with this text.
  std::optional<std::string> desktop_failure;

 private:
  std::expected<void, std::string> record(std::string call) {
    desktop_calls_.lock()->push_back(std::move(call));
    if (desktop_failure) return std::unexpected(*desktop_failure);
    return {};
  }

  common::Guarded<std::vector<std::string>> events_;
  common::Guarded<std::vector<std::string>> desktop_calls_;
};

}  // namespace fakes
