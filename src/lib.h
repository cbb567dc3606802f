#pragma once

#include <string_view>
#include <vector>

#include "framework/app.h"
#include "src/scheduler.h"

namespace pellum_app_lib {

// The application with its URI schemes registered.
framework::AppBuilder app_builder();

// Whether the stored base URL, in its WHATWG serialisation, is the edition's server.
bool is_configured(std::string_view base_url);

// The client's background tasks, for scheduler::run_on_ticks.
std::vector<scheduler::ScheduledTask> background_tasks();

// Brings the subsystems up, in order. Once per process.
common::Async<> setup(framework::AppHandle app);

}  // namespace pellum_app_lib
