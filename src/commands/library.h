#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/app_state.h"
#include "games/game.h"
#include "games/library.h"
#include "src/commands/command.h"

namespace pellum_app_lib::commands {

// fetch_game's answer: the game's record with its status and installed version here.
struct FetchGameResponse {
  games::Game game;
  games::library::GameStatus status;
  std::optional<database::GameVersion> version;

  static constexpr auto describe() {
    using T = FetchGameResponse;
    using common::schema::field;
    return common::schema::record("FetchGameResponse", field("game", &T::game), field("status", &T::status),
                                  field("version", &T::version));
  }
};

Async<Reply> fetch_library(AppHandle app, std::optional<bool> hard_refresh);
Async<Reply> fetch_game(AppHandle app, std::string game_id);
Async<Reply> fetch_game_version_options(AppHandle app, std::string game_id);
Reply uninstall_game(const AppHandle& app, std::string game_id);

// The versions of a game that the server offers and this host can launch, in the server's order.
Async<remote::Result<std::vector<games::VersionDownloadOption>>> fetch_version_options(
    const std::string& game_id, const client::app_state::SharedAppState& state);

}  // namespace pellum_app_lib::commands
