/*
 * Hands the UI's queue commands to the shared DOWNLOAD_MANAGER. Each coroutine waits for the
 * manager's call to finish and then replies with a JSON null, so the reply tells the UI when the
 * call is over but carries no result from it.
 */
#include "src/commands/download_queue.h"

#include "common/try.h"
#include "download_manager/download_manager_frontend.h"

namespace pellum_app_lib::commands {

using download_manager::DOWNLOAD_MANAGER;

Async<Reply> cancel_game(AppHandle, database::DownloadableMetadata meta) {
  Async<> cancelling = DOWNLOAD_MANAGER->cancel(meta);
  co_await std::move(cancelling);
  co_return "null";
}

Async<Reply> pause_downloads(AppHandle) {
  co_await DOWNLOAD_MANAGER->pause_downloads();
  co_return "null";
}

Async<Reply> resume_downloads(AppHandle) {
  co_await DOWNLOAD_MANAGER->resume_downloads();
  co_return "null";
}

Async<Reply> move_download_in_queue(AppHandle, std::uint64_t old_index, std::uint64_t new_index) {
  co_await DOWNLOAD_MANAGER->rearrange(old_index, new_index);
  co_return "null";
}

}  // namespace pellum_app_lib::commands
