#pragma once

#include "framework/app.h"

// The program's entry: the whole application, described to the framework and run. Never returns.
namespace pellum_app_lib {

[[noreturn]] void run();

// The builder with every plugin, the dispatcher, the schemes and the window-event handler.
framework::AppBuilder describe_application();

}  // namespace pellum_app_lib
