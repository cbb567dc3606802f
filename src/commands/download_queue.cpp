#include "src/commands/download_queue.h"

#include "common/try.h"
#include "download_manager/download_manager_frontend.h"

namespace pellum_app_lib::commands {

using download_manager::DOWNLOAD_MANAGER;

Async<Reply> cancel_game(AppHandle, std::string arguments) {
  CO_TRY(const auto meta, Arguments{"cancel_game", arguments}.read<database::DownloadableMetadata>("meta"));
  Async<> cancelling = DOWNLOAD_MANAGER->cancel(meta);
  co_await std::move(cancelling);
  co_return "null";
}

Async<Reply> pause_downloads(AppHandle, std::string) {
  co_await DOWNLOAD_MANAGER->pause_downloads();
  co_return "null";
}

Async<Reply> resume_downloads(AppHandle, std::string) {
  co_await DOWNLOAD_MANAGER->resume_downloads();
  co_return "null";
}

Async<Reply> move_download_in_queue(AppHandle, std::string arguments) {
  const Arguments call{"move_download_in_queue", arguments};
  CO_TRY(const std::uint64_t old_index, call.read<std::uint64_t>("oldIndex"));
  CO_TRY(const std::uint64_t new_index, call.read<std::uint64_t>("newIndex"));
  co_await DOWNLOAD_MANAGER->rearrange(old_index, new_index);
  co_return "null";
}

}  // namespace pellum_app_lib::commands
