#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/fatal.h"
#include "common/log.h"

// The log file and console, and the crash report.
namespace pellum_app_lib::logging {

// The one variable that sets the level.
inline constexpr const char* kLevelVariable = "PELLUM_LOG";

// Its value as the process started; nothing when it is unset or not UTF-8.
const std::optional<std::string>& level_variable();

// One of off, error, warn, info, debug, trace, in any letter case.
std::optional<common::LogLevel> parse_level(std::string_view text);

// Local time in RFC 3339 form with a numeric offset, and 3, 6 or 9 fraction digits (none when zero).
std::string format_time(std::chrono::system_clock::time_point when);

// Adds `pellum.log` in the data root and standard output as the sinks, at the level of the variable. Once.
void configure_logging();

// "panicked at <file>:<line>:<column>:", a line end and the message.
std::string panic_information(const common::FatalError& error);

// Writes crash-<seconds>.log in the data root. Never fails outward.
void write_crash_log(const std::string& information);

// Writes the crash report and prints the information. Installed before anything else runs.
void panic_hook(const common::FatalError& error);

// Routes every fatal error, and every exception that nothing catches, to the panic hook.
void install_panic_hook();

}  // namespace pellum_app_lib::logging
