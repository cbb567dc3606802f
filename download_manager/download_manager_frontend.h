#pragma once

#include <cstdint>
#include <memory>

#include "common/lazy.h"
#include "common/runtime.h"
#include "download_manager/depot_manager.h"
#include "download_manager/signal.h"
#include "download_manager/util/queue.h"

namespace download_manager {
namespace download_manager_frontend {

// How everything outside the manager task reaches it. Once the manager has ended, every operation but
// queue_download and ensure_terminated is a fatal error.
class DownloadManager {
 public:
  // Starts the manager task.
  explicit DownloadManager(AppHandle app);

  // False when the manager has ended.
  common::Async<bool> queue_download(DownloadAgent download) const;
  common::Async<> cancel(DownloadableMetadata meta) const;
  common::Async<> pause_downloads() const;
  common::Async<> resume_downloads() const;
  // Does nothing for an index that is not in the queue, which may have changed since the UI saw it.
  common::Async<> rearrange(std::uint64_t current_index, std::uint64_t new_index) const;
  // Stops the running download, giving it four seconds, and waits for the manager to end.
  common::Async<common::TaskOutcome> ensure_terminated() const;

  const SignalSender& command_sender() const { return command_sender_; }
  const std::shared_ptr<depot_manager::DepotManager>& depot_manager() const { return depot_manager_; }

 private:
  void move_entry(std::uint64_t current_index, std::uint64_t new_index) const;

  const util::queue::DownloadQueue download_queue_{};
  const SignalSender command_sender_ = std::make_shared<SignalChannel>(kSignalCapacity);
  const std::shared_ptr<depot_manager::DepotManager> depot_manager_ =
      std::make_shared<depot_manager::DepotManager>();
  const common::Task terminator_;
};

}  // namespace download_manager_frontend

using download_manager_frontend::DownloadManager;
extern common::OnceCell<DownloadManager> DOWNLOAD_MANAGER;

}  // namespace download_manager
