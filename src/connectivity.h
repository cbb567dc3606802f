#pragma once

#include "framework/app.h"

namespace pellum_app_lib::connectivity {

// Shows every change in the stored server's reachability in the managed AppState and sends it whole as
// update_state. From set-up on, once the AppState is in place.
void follow(framework::AppHandle app);

// For every writer of the status but the above: the next request's outcome is then news, whatever it is, so
// that the status and the known reachability never stay apart.
void status_replaced();

}  // namespace pellum_app_lib::connectivity
