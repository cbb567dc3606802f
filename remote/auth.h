#pragma once

#include <optional>
#include <string>
#include <utility>

#include "remote/error.h"
#include "remote/user.h"

namespace remote::auth {

// "JWT <client id> <token>", valid for ten seconds. Fails when no credentials are stored (a sign-out can come
// at any time) or their key is unusable. Takes a database borrow of its own.
Result<std::string> generate_authorization_header();

// Asks the server whose credentials we hold, waiting 30 seconds at most. Every failure is told by the status.
common::Async<std::pair<AppStatus, std::optional<User>>> fetch_user();

// Opens a sign-in and returns the server's answer. Blocks: not for the runtime's workers.
Result<std::string> initiate_auth(const std::string& mode);

}  // namespace remote::auth
