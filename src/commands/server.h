#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "remote/error.h"
#include "remote/url.h"
#include "src/commands/command.h"

namespace pellum_app_lib::commands {

// The server's sign-in through its own pages. Both block on the initiate request: the dispatcher runs them
// off the window's loop.

// Opens the server's sign-in page in the default browser; the sign-in comes back as a handshake link.
Reply auth_initiate(const AppHandle& app);
// Replies the sign-in code and waits in the background, on the server's code socket, for the user to enter
// it elsewhere. At most one such wait runs: a new one, a sign-in or a sign-out ends the last.
Reply auth_initiate_code(const AppHandle& app);

// The wait of auth_initiate_code, `flow_id` its id among the code sign-ins (see sign_in::replace_code_flow).
// Reports its failures as auth/failed; after ten minutes it gives up.
Async<> code_sign_in_task(AppHandle app, std::string code, remote::Url base, std::uint64_t flow_id);
// Connects with the code, ignores all but text messages and hands the first announced pair to the handshake.
Async<remote::Result<>> code_websocket_flow(AppHandle app, std::string code, remote::Url base,
                                            std::uint64_t flow_id);

// Task commands for the managed AppState.

// Makes the edition's server the stored one once it answers as Pellum; credentials of another server go.
Async<Reply> use_remote(AppHandle app);
// Fetches the user again and sets the sign-in status from it.
Async<Reply> retry_connect(AppHandle app);

// Forgets the credentials and the contacts token of the last known account, ends pending sign-ins and
// sends auth/signedout. Never fails.
Reply sign_out(const AppHandle& app);

}  // namespace pellum_app_lib::commands
