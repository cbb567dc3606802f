#include "common/log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <atomic>
#include <map>

#include "common/guarded.h"

namespace common {
namespace {

constinit std::atomic<LogLevel> threshold{LogLevel::Info};

struct Registry {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  Guarded<std::map<std::string, spdlog::logger, std::less<>>> loggers;
};

// Never destroyed: other threads may still log while the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

spdlog::logger& logger_for(std::string_view target) {
  auto loggers = registry().loggers.lock();
  auto found = loggers->find(target);
  if (found == loggers->end()) {
    found = loggers->try_emplace(std::string(target), std::string(target), registry().sinks).first;
    found->second.set_level(spdlog::level::trace);
    found->second.flush_on(spdlog::level::trace);
  }
  return found->second;
}

}  // namespace

void set_log_level(LogLevel level) { threshold = level; }

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().sinks->add_sink(std::move(sink)); }

void remove_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  registry().sinks->remove_sink(std::move(sink));
}

void Logger::write(LogLevel level, std::source_location where, fmt::string_view format,
                   fmt::format_args args) const {
  static_assert(static_cast<int>(LogLevel::Error) == spdlog::level::err);
  if (level < threshold.load(std::memory_order_relaxed)) return;
  logger_for(target_).log({where.file_name(), static_cast<int>(where.line()), where.function_name()},
                          static_cast<spdlog::level::level_enum>(level), fmt::vformat(format, args));
}

}  // namespace common
