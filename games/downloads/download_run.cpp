#include <algorithm>
#include <numeric>

#include "common/fatal.h"
#include "common/log.h"
#include "common/runtime.h"
#include "common/try.h"
#include "database/interface.h"
#include "games/downloads/download_agent.h"
#include "games/downloads/download_logic.h"
#include "games/downloads/install_folder.h"

namespace games::downloads::download_agent {
namespace {

using common::Async;
using download_logic::ChunkJob;

constexpr common::Logger logger{"games::downloads::download_agent"};
constexpr int kAttempts = 3;
// Bounds both what a crash can cost and how often the state file is rewritten.
constexpr std::chrono::milliseconds kCheckpointInterval{500};

bool is_done(const pellum_data::Contexts& contexts, const std::string& chunk_id) {
  const auto found = contexts.find(chunk_id);
  return found != contexts.end() && found->second;
}

// A chunk whose file was deleted since it was recorded has to be fetched again.
bool files_are_present(const ChunkJob& job, const std::unordered_set<std::string>& present) {
  return std::ranges::all_of(job.chunk.files, [&](const FileEntry& piece) {
    return !is_current(job.file_list, piece, job.version) ||
           present.contains(install_folder::confine(piece).value_or(""));
  });
}

std::uint64_t size_of(const ChunkData& chunk) {
  return std::transform_reduce(chunk.files.begin(), chunk.files.end(), std::uint64_t{0}, std::plus(),
                               std::mem_fn(&FileEntry::length));
}

}  // namespace

// One go at the chunks that are still missing. A fixed number of workers take them from a list, each worker a
// task of its own, so that decryption and hashing spread over the cores.
class GameDownloadAgent::Run {
 public:
  explicit Run(GameDownloadAgent& agent) : agent_(agent), state_(agent.pellumdata_), info_(agent.dl_info_) {}

  Async<Result<bool>> execute() {
    logger.info("setup progress objects");
    list_chunks();
    logger.info("started with {} existing chunks", state_.contexts.lock()->size());
    agent_.mark_unfinished();
    const FileList* previous = agent_.previous_files_ ? &*agent_.previous_files_ : nullptr;
    CO_TRY(const auto present,
           install_folder::remove_replaced_files(state_.base_path, info_.fileList, previous));
    select_pending(present);

    // What has arrived is recorded however the fetching ends, an abort included; after a fatal error nothing
    // more runs.
    try {
      co_await fetch_pending();
    } catch (const common::FatalError&) {
      throw;
    } catch (...) {
      checkpoint();
      throw;
    }
    checkpoint();
    co_return conclude();
  }

 private:
  void list_chunks() {
    std::size_t total = 0;
    for (const auto& [key, manifest] : info_.manifests) total += manifest.chunks.size();
    const auto restart = [total](ProgressObject& progress, std::uint64_t max) {
      progress.set_max(max);
      progress.set_size(total);
      progress.set_time_now();
    };
    restart(*agent_.progress_, info_.downloadSize);
    restart(*agent_.disk_progress_, info_.installSize);

    for (const auto& [key, manifest] : info_.manifests) {
      for (const auto& [id, chunk] : manifest.chunks) {
        chunks_.push_back({state_.game_id, key, id, folders_, manifest.key, chunk, info_.fileList,
                           agent_.control_flag_, agent_.written_, agent_.progress_->get(chunks_.size()),
                           agent_.disk_progress_->get(chunks_.size())});
      }
    }
  }

  void select_pending(const std::unordered_set<std::string>& present) {
    const pellum_data::Contexts recorded = *state_.contexts.lock();
    pellum_data::Contexts still_done;
    for (const ChunkJob& job : chunks_) {
      if (is_done(recorded, job.chunk_id) && files_are_present(job, present)) {
        job.download_progress.skip(size_of(job.chunk));
        still_done[job.chunk_id] = true;
      } else {
        pending_.push_back(&job);
      }
    }
    if (still_done == recorded) return;
    state_.set_contexts(std::move(still_done));
    state_.write();
  }

  Async<> fetch_pending() {
    const std::uint64_t setting = database::interface::borrow_data()->settings.maxDownloadThreads;
    const std::size_t limit = std::min<std::uint64_t>(std::max<std::uint64_t>(setting, 1), pending_.size());
    std::vector<Async<>> workers;
    while (workers.size() < limit) workers.push_back(work());

    std::vector<Async<>> contenders;
    contenders.push_back(common::run_together(std::move(workers), limit, common::blocking_pool()));
    contenders.push_back(failed_.wait_until([this] { return failure_.lock()->has_value(); }));
    contenders.push_back(keep_checkpointing());
    return common::run_together(std::move(contenders), 1, common::blocking_pool());
  }

  // The chunk that a worker is at, and how many of its attempts have failed.
  struct Turn {
    std::size_t index;
    int failures = 0;
  };

  // A worker's watch lasts from chunk to chunk. When it ends an attempt, the worker goes on with that chunk.
  Async<> work() {
    download_logic::StallWatch watch;
    std::optional<Turn> turn;
    bool ended = false;
    for (;;) {
      watch.saw_bytes();  // A watch that ended an attempt would end the next at once.
      co_await common::race(take_chunks(turn, watch, ended), watch.expire(), common::blocking_pool());
      if (ended || !turn || !retry(*turn, watch.stalled())) co_return;
    }
  }

  Async<> take_chunks(std::optional<Turn>& turn, download_logic::StallWatch& watch, bool& ended) {
    for (;; turn.reset()) {
      if (!turn) turn = Turn{next_++};
      if (turn->index >= pending_.size()) break;
      const ChunkJob& job = *pending_[turn->index];
      const auto claim = agent_.depot_manager_->claim_depot(job.game_id, state_.game_version);
      if (!claim) {
        fail(claim.error());
        break;
      }
      Result<bool> done = false;
      for (;;) {
        done = co_await download_logic::download_game_chunk(job, claim->endpoint(), watch);
        if (done || !retry(*turn, done.error())) break;
        const bool waited = co_await watch.wait_out_hold();
        if (!waited) {
          logger.warn("the depot asks to wait too long, not re-attempting.");
          fail(done.error());
          break;
        }
      }
      if (!done || !*done) break;
      unrecorded_.lock()->push_back(&job);
    }
    ended = true;
  }

  // False when the chunk has had all its attempts, which ends the download.
  bool retry(Turn& turn, const ApplicationDownloadError& error) {
    logger.warn("got error for chunk id {}: {}", pending_[turn.index]->chunk_id, error.debug());
    if (++turn.failures < kAttempts) return true;
    logger.warn("retry logic failed, not re-attempting.");
    fail(error);
    return false;
  }

  void fail(const ApplicationDownloadError& error) {
    if (const auto first = failure_.lock(); !*first) *first = error;
    failed_.notify_all();
  }

  Async<> keep_checkpointing() {
    for (;;) {
      co_await common::sleep_for(kCheckpointInterval);
      checkpoint();
    }
  }

  // The bytes go to the disk before their chunks are recorded, so the record holds even after a power cut.
  // One sync of the file system costs far less than one per file.
  void checkpoint() {
    const std::vector<const ChunkJob*> arrived = std::exchange(*unrecorded_.lock(), {});
    if (arrived.empty()) return;
    if (const auto synced = common::sync_file_system(state_.base_path); !synced) return fail(synced.error());
    for (const ChunkJob* job : arrived) state_.set_context(job->chunk_id);
    state_.write();
  }

  Result<bool> conclude() {
    if (const auto failure = *failure_.lock()) return std::unexpected(*failure);
    // With no chunk to record, as for an empty version, there is no state file yet.
    if (pending_.empty()) state_.write();

    const pellum_data::Contexts recorded = *state_.contexts.lock();
    logger.info("completed {} chunks", recorded.size());
    if (!std::ranges::all_of(chunks_, [&](const ChunkJob& job) { return is_done(recorded, job.chunk_id); })) {
      logger.info("download agent for {} exited without completing ({}/{})", state_.game_id, recorded.size(),
                  chunks_.size());
      return false;
    }
    TRY_VOID(install_folder::finish_files(state_.base_path, info_, folders_.made_files()));
    TRY_VOID(common::sync_file_system(state_.base_path));
    return true;
  }

  GameDownloadAgent& agent_;
  pellum_data::PellumData& state_;
  const DownloadInformation& info_;

  install_folder::OpenFolders folders_{state_.base_path};
  std::vector<ChunkJob> chunks_;
  std::vector<const ChunkJob*> pending_;
  std::atomic<std::size_t> next_ = 0;
  common::Guarded<std::vector<const ChunkJob*>> unrecorded_;
  common::Guarded<std::optional<ApplicationDownloadError>> failure_;
  common::AsyncCondition failed_;
};

Async<Result<bool>> GameDownloadAgent::run() {
  CO_TRY_VOID(co_await depot_manager_->sync_depots());
  logger.info("synced depots");
  CO_TRY_VOID(check_folder_is_still_ours());
  Run run(*this);
  co_return co_await run.execute();
}

}  // namespace games::downloads::download_agent
