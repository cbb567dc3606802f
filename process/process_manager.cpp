#include "process/process_manager.h"

namespace process {

constinit common::OnceCell<SharedProcessManager> PROCESS_MANAGER{
    "Process manager should always be initialised", "Failed to initialise Process Manager"};

}  // namespace process
