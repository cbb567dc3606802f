#pragma once

#include "framework/app.h"

namespace pellum_app_lib {

// The application with its URI schemes registered.
framework::AppBuilder app_builder();

// Brings the subsystems up, in order. Once per process.
common::Async<> setup(framework::AppHandle app);

}  // namespace pellum_app_lib
