#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "common/clock.h"
#include "common/guarded.h"

#include "download_manager/downloadable.h"
#include "download_manager/util/progress_object.h"
#include "games/downloads/download_information.h"
#include "games/downloads/install_folder.h"

namespace games::downloads::download_logic {

using download_manager::util::progress_object::ProgressHandle;

// One chunk and where it goes. What it refers to outlives the download of the chunk.
struct ChunkJob {
  const std::string& game_id;
  const std::string& version;  // The key of the manifest that lists the chunk.
  const std::string& chunk_id;
  install_folder::OpenFolders& folders;  // Of the game's folder.
  const common::Block& key;
  const ChunkData& chunk;
  const FileList& file_list;
  const download_manager::DownloadThreadControl& control_flag;
  // The names of the files that the download has opened for writing.
  common::Guarded<std::unordered_set<std::string>>& written;
  ProgressHandle download_progress;
  ProgressHandle disk_progress;
};

// Whether the depot keeps up: it must not fall silent for the stall limit, and must send at least at a floor
// rate over a longer window. A worker keeps one for all its chunks, so that watching costs no task and no
// timer per chunk.
class StallWatch {
 public:
  // An attempt or its body begins: the measure starts again.
  void saw_bytes() {
    arrived_ = 0;
    since_ = last_byte_ = common::clock().now();
  }
  void saw_bytes(std::size_t count);
  // Ends once the depot has sent nothing, or too little, for its limit.
  common::Async<> expire() const;
  // The failure of an attempt that the watch ended.
  download_manager::ApplicationDownloadError stalled() const;

  // The depot has asked to be asked again no sooner than after `wait`; the watch waits too.
  void hold_off(std::chrono::seconds wait);
  // Waits out the hold, if any. False when the depot asks for longer than a download waits.
  common::Async<bool> wait_out_hold();

 private:
  std::atomic<common::Instant> since_ = common::clock().now();
  std::atomic<std::uint64_t> arrived_ = 0;  // Since then.
  std::atomic<common::Instant> last_byte_ = common::clock().now();
  std::atomic<common::Instant> held_until_{};
  std::atomic<bool> held_too_long_ = false;
};

// Fetches the chunk from the depot at `endpoint`, decrypting, hashing and writing it as it streams in. False
// when the control flag stopped it. It writes files and keeps a core busy, so it belongs on the blocking
// pool. The attempt tells `watch` of what arrives; whoever races it against watch.expire() ends it when
// the depot falls silent.
common::Async<download_manager::Result<bool>> download_game_chunk(const ChunkJob& job,
                                                                  const std::string& endpoint,
                                                                  StallWatch& watch);
// The same, with a watch of its own.
common::Async<download_manager::Result<bool>> download_game_chunk(const ChunkJob& job,
                                                                  const std::string& endpoint);

}  // namespace games::downloads::download_logic
