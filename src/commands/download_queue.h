/*
 * Declares the tasks that cancel, pause, resume and reorder downloads; their parameters must match
 * their rows in the dispatcher's table.
 */
#pragma once

#include <cstdint>
#include <string>

#include "database/models.h"
#include "src/commands/command.h"

namespace pellum_app_lib::commands {

Async<Reply> cancel_game(AppHandle app, database::DownloadableMetadata meta);
Async<Reply> pause_downloads(AppHandle app);
Async<Reply> resume_downloads(AppHandle app);
Async<Reply> move_download_in_queue(AppHandle app, std::uint64_t old_index, std::uint64_t new_index);

}  // namespace pellum_app_lib::commands
