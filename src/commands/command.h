#pragma once

#include "framework/app.h"
#include "framework/command.h"

// What every command module speaks in.
namespace pellum_app_lib {

using common::Async;
using framework::AppHandle;
using framework::Arguments;
using framework::invalid_args;
using framework::Reply;
using framework::reply_with;

}  // namespace pellum_app_lib
