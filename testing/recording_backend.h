#pragma once

#include <atomic>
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

  std::atomic<bool> broken = false;

 private:
  common::Guarded<std::vector<std::string>> events_;
};

}  // namespace fakes
