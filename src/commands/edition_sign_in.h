#pragma once

#include <boost/json/object.hpp>
#include <expected>
#include <string>

#include "src/commands/command.h"

// The sign-in with an account of the edition (edition/login.h), ended by the client's device handshake.
namespace pellum_app_lib::commands {

// Task commands.
Async<Reply> login_password(AppHandle app, std::string username, std::string password,
                            std::optional<bool> sms);
Async<Reply> login_qr(AppHandle app, std::string login_token);

// Success, or the message of the step that failed. Only against the edition's own server.
Async<std::expected<void, std::string>> provider_login(AppHandle app, boost::json::object body,
                                                       std::string method);

}  // namespace pellum_app_lib::commands
