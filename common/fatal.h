#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace common {

// Ends the task or thread whose entry catches it; on the main thread it ends the process.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& message, std::source_location where)
      : std::runtime_error(message), where(where) {}

  std::source_location where;
};

// Runs on the failing thread for every fatal error, before anything unwinds.
void set_crash_hook(void (*hook)(const FatalError&));

// Logs the message and runs the crash hook.
FatalError report_fatal(const std::string& message,
                        std::source_location where = std::source_location::current());

[[noreturn]] void fatal(const std::string& message,
                        std::source_location where = std::source_location::current());

// A problem of the user's folders rather than of the program: it ends what a fatal error ends, with the
// message logged and written to standard error, but it is no crash and leaves no crash report.
[[noreturn]] void fatal_for_user(const std::string& message,
                                 std::source_location where = std::source_location::current());

// A fatal error met while another one unwinds cannot be thrown: it is reported and ends the process.
void fatal_while_unwinding(const std::string& message,
                           std::source_location where = std::source_location::current());

// Replaces the std::abort of fatal_while_unwinding, so that a test can look at what is left.
void set_abort_hook(void (*hook)());

}  // namespace common
