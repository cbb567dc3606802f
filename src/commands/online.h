#pragma once

#include <string>

#include "client/app_state.h"
#include "src/commands/command.h"

namespace pellum_app_lib::commands {

// Task command: true when the server gave any answer to a signed request, false when none came. Without a
// server address or credentials there is nothing to ask: the error says so.
Async<Reply> check_online(AppHandle app);

}  // namespace pellum_app_lib::commands
