#pragma once

#include <fmt/core.h>

#include <memory>
#include <source_location>
#include <string_view>
#include <type_traits>

namespace spdlog::sinks {
class sink;
}

namespace common {

enum class LogLevel { Trace, Debug, Info, Warn, Error, Off };

// One level and one set of sinks serve every target. Until a sink is added, lines go nowhere.
void set_log_level(LogLevel level);
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// A checked format string that remembers where it was written.
template <class... Args>
struct LogFormat {
  consteval LogFormat(const char* text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  fmt::format_string<const Args&...> text;
  std::source_location where;
};

class Logger {
  template <class... Args>
  using Format = LogFormat<std::type_identity_t<Args>...>;

 public:
  explicit constexpr Logger(std::string_view target) : target_(target) {}

  template <class... Args>
  void debug(Format<Args...> format, const Args&... args) const {
    write(LogLevel::Debug, format.where, format.text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void info(Format<Args...> format, const Args&... args) const {
    write(LogLevel::Info, format.where, format.text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void warn(Format<Args...> format, const Args&... args) const {
    write(LogLevel::Warn, format.where, format.text, fmt::make_format_args(args...));
  }
  template <class... Args>
  void error(Format<Args...> format, const Args&... args) const {
    write(LogLevel::Error, format.where, format.text, fmt::make_format_args(args...));
  }

  void write(LogLevel level, std::source_location where, fmt::string_view format,
             fmt::format_args args) const;

 private:
  std::string_view target_;
};

}  // namespace common
