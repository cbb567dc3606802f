#include <cstdlib>

#include "common/fatal.h"
#include "common/runtime.h"
#include "download_manager/download_manager_frontend.h"
#include "src/lib.h"
#include "src/logging.h"

int main() {
  pellum_app_lib::logging::install_panic_hook();
  int exit_code = EXIT_SUCCESS;
  try {
    // There is no window, and so no event loop to run between set-up and quitting.
    common::block_on(pellum_app_lib::setup(pellum_app_lib::app_builder().build(nullptr)));
    common::block_on(download_manager::DOWNLOAD_MANAGER->ensure_terminated());
  } catch (const common::FatalError&) {
    exit_code = EXIT_FAILURE;
  }
  common::shutdown_runtime();
  return exit_code;
}
