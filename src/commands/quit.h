#pragma once

#include "common/clock.h"
#include "src/commands/command.h"

namespace pellum_app_lib::commands {

// How long the download manager gets to stop before the client exits anyway.
inline constexpr common::Duration kManagerGrace = std::chrono::seconds(10);

// Stops the download manager, so that the running download's progress is on disk, then exits with code 0.
Async<Reply> quit(AppHandle app);

}  // namespace pellum_app_lib::commands
