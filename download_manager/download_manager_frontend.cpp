#include "download_manager/download_manager_frontend.h"

#include <cstdlib>

#include "common/fatal.h"
#include "common/log.h"
#include "download_manager/download_manager_builder.h"

namespace download_manager {

constinit common::OnceCell<DownloadManager> DOWNLOAD_MANAGER{"Download manager should always be initialised",
                                                             "failed to initialise download manager"};

namespace download_manager_frontend {

using common::Async;

constexpr common::Logger logger{"download_manager::download_manager_frontend"};

namespace {

// A manager ended by a fatal error would leave every later download command without an answer and its games
// queued for good, so such an error ends the process, as it does on the main thread; the crash report is
// written where the error was raised.
Async<> manage_queue_or_end(AppHandle app, util::queue::DownloadQueue queue, SignalSender channel) {
  try {
    co_await download_manager_builder::manage_queue(std::move(app), std::move(queue), std::move(channel));
  } catch (const common::FatalError&) {
    std::_Exit(EXIT_FAILURE);
  }
}

}  // namespace

DownloadManager::DownloadManager(AppHandle app)
    // On the blocking pool: between its waits the task writes the downloads' state files and the database.
    : terminator_(common::spawn(manage_queue_or_end(std::move(app), download_queue_, command_sender_),
                                common::blocking_pool())) {}

Async<bool> DownloadManager::queue_download(DownloadAgent download) const {
  logger.info("creating download with meta {}", download->metadata().debug());
  const signal::Queue queue{std::move(download)};
  const bool queued = co_await command_sender_->send(queue);
  if (!queued) co_return false;
  co_return co_await command_sender_->send(signal::Go());
}

Async<> DownloadManager::cancel(DownloadableMetadata meta) const {
  return send_download_signal(command_sender_, signal::Cancel{std::move(meta)});
}

Async<> DownloadManager::pause_downloads() const {
  return send_download_signal(command_sender_, signal::Stop());
}

Async<> DownloadManager::resume_downloads() const {
  return send_download_signal(command_sender_, signal::Go());
}

Async<> DownloadManager::rearrange(std::uint64_t current_index, std::uint64_t new_index) const {
  if (current_index == new_index || std::max(current_index, new_index) >= download_queue_.read().size())
    co_return;
  const bool needs_pause = current_index == 0 || new_index == 0;
  if (needs_pause) co_await pause_downloads();
  logger.debug("moving download at index {} to index {}", current_index, new_index);
  move_entry(current_index, new_index);
  if (needs_pause) co_await resume_downloads();
  co_await send_download_signal(command_sender_, signal::UpdateUIQueue());
  co_await resume_downloads();
}

void DownloadManager::move_entry(std::uint64_t current_index, std::uint64_t new_index) const {
  const auto queue = download_queue_.edit();
  // A download may have left the queue since the caller looked.
  if (std::max(current_index, new_index) >= queue->size()) return;
  DownloadableMetadata moved = std::move((*queue)[current_index]);
  queue->erase(queue->begin() + current_index);
  queue->insert(queue->begin() + new_index, std::move(moved));
}

Async<common::TaskOutcome> DownloadManager::ensure_terminated() const {
  // A manager that has ended already has an outcome to report all the same.
  co_await command_sender_->send(signal::Finish());
  co_return co_await terminator_.join();
}

}  // namespace download_manager_frontend
}  // namespace download_manager
