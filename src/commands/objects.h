#pragma once

#include "src/commands/command.h"

// Addresses on the connected server, and its resources fetched with the client's credentials.
namespace pellum_app_lib::commands {

Reply gen_pellum_url(const AppHandle& app, std::string path);
// Waits on the network: the dispatcher runs it off the main loop.
Reply fetch_pellum_object(const AppHandle& app, std::string path);

}  // namespace pellum_app_lib::commands
