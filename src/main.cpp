#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>

#include "common/fatal.h"
#include "common/log.h"
#include "common/runtime.h"
#include "database/interface.h"

int main() {
  const auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  console->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z | %^%l%$ | %g:%# - %v");
  common::add_log_sink(console);

  int exit_code = EXIT_SUCCESS;
  try {
    database::interface::borrow_data();
  } catch (const common::FatalError&) {
    exit_code = EXIT_FAILURE;
  }
  common::shutdown_runtime();
  return exit_code;
}
