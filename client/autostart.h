#pragma once

#include <expected>
#include <string>

#include "framework/app.h"

namespace client::autostart {

// Creates or removes the start-at-login entry so that its presence is `wanted`. True when it had to change;
// the facility's error text when asking or changing failed.
std::expected<bool, std::string> make_entry_match(framework::Backend* desktop, bool wanted);

}  // namespace client::autostart
