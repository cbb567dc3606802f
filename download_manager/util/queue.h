#pragma once

#include <deque>
#include <memory>

#include "common/guarded.h"
#include "database/models.h"

namespace download_manager::util::queue {

// The order of the queued downloads, front first. Copies share one queue.
class DownloadQueue {
 public:
  using Entries = std::deque<database::DownloadableMetadata>;

  Entries read() const { return *inner_->lock(); }
  common::Guarded<Entries>::Guard edit() const { return inner_->lock(); }

 private:
  std::shared_ptr<common::Guarded<Entries>> inner_ = std::make_shared<common::Guarded<Entries>>();
};

}  // namespace download_manager::util::queue
