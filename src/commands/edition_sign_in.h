#pragma once

#include <boost/json/object.hpp>
#include <expected>
#include <string>

#include "src/commands/command.h"

// The sign-in with an account of the edition (edition/login.h), ended by the client's device handshake.
namespace pellum_app_lib::commands {

// Task commands. login_password: username, password, sms (optional); login_qr: loginToken.
Async<Reply> login_password(AppHandle app, std::string arguments);
Async<Reply> login_qr(AppHandle app, std::string arguments);

// Success, or the message of the step that failed. Only against the edition's own server.
Async<std::expected<void, std::string>> provider_login(AppHandle app, boost::json::object body,
                                                       std::string method);

}  // namespace pellum_app_lib::commands
