#pragma once

#include "download_manager/signal.h"
#include "download_manager/util/queue.h"

namespace download_manager::download_manager_builder {

// The manager task: handles one signal at a time until Finish, and runs at most one download. It closes the
// channel when it ends, however that comes about.
common::Async<> manage_queue(AppHandle app, util::queue::DownloadQueue queue, SignalSender channel);

}  // namespace download_manager::download_manager_builder
