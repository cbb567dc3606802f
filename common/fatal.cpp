/*
 * Logs a fatal error, then leaves by one of several ways. report_fatal also runs the crash hook
 * and returns the error, which fatal throws; fatal_while_unwinding calls the abort hook instead,
 * because an exception escaping during unwinding would end in std::terminate.
 */
#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"

namespace common {
namespace {

constexpr Logger logger{"common::fatal"};

constinit std::atomic<void (*)(const FatalError&)> crash_hook{nullptr};
constinit std::atomic<void (*)()> abort_hook{std::abort};

}  // namespace

void set_crash_hook(void (*hook)(const FatalError&)) { crash_hook = hook; }

void set_abort_hook(void (*hook)()) { abort_hook = hook; }

FatalError report_fatal(const std::string& message, std::source_location where) {
  logger.write(LogLevel::Error, where, "{}", fmt::make_format_args(message));
  FatalError error(message, where);
  // Loaded once, so that the pointer tested is the one called even if another thread replaces the
  // hook.
  if (auto hook = crash_hook.load()) hook(error);
  return error;
}

void fatal(const std::string& message, std::source_location where) { throw report_fatal(message, where); }

void fatal_for_user(const std::string& message, std::source_location where) {
  // Goes round report_fatal, so the crash hook does not run; the user gets the message on stderr.
  logger.write(LogLevel::Error, where, "{}", fmt::make_format_args(message));
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  throw FatalError(message, where);
}

void fatal_while_unwinding(const std::string& message, std::source_location where) {
  report_fatal(message, where);
  abort_hook.load()();
}

}  // namespace common
