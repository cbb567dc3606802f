/*
 * Hooks a sink into the program's logging for the lifetime of one object and keeps what arrives as
 * pairs of target and text, to be queried by target.
 */
#include "testing/log_capture.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "common/guarded.h"
#include "common/log.h"

namespace fakes {

// The null mutex makes the base class lock nothing; the guard around the list is what lets a test
// read while other threads log.
class LogCapture::Sink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  common::Guarded<std::vector<std::pair<std::string, std::string>>> lines;

 private:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines.lock()->emplace_back(fmt::format("{}", message.logger_name),
                               fmt::format("{}: {}", to_string_view(message.level), message.payload));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  common::set_log_level(common::LogLevel::Trace);
  common::add_log_sink(sink_);
}

LogCapture::~LogCapture() { common::remove_log_sink(sink_); }

std::vector<std::string> LogCapture::lines(std::string_view target) const {
  std::vector<std::string> found;
  const auto all = sink_->lines.lock();
  for (const auto& [line_target, line] : *all) {
    // A plain prefix match: "net" also finds the lines of "network".
    if (line_target.starts_with(target)) found.push_back(line);
  }
  return found;
}

void LogCapture::clear() { sink_->lines.lock()->clear(); }

}  // namespace fakes
