#pragma once

#include <vector>

#include "client/app_state.h"
#include "games/game.h"

namespace pellum_app_lib::commands {

using client::app_state::SharedAppState;

// Whether to answer from local data alone: by the user's setting, or because the server cannot be reached.
bool is_offline(const SharedAppState& state);

// Offline, the cached collections with only their installed games.
common::Async<remote::Result<std::vector<games::Collection>>> fetch_collections(bool hard_refresh,
                                                                                const SharedAppState& state);

}  // namespace pellum_app_lib::commands
