#include "download_manager/download_manager_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "client/events.h"
#include "common/log.h"
#include "common/runtime.h"
#include "download_manager/util/progress_object.h"

namespace download_manager::download_manager_builder {
namespace {

using client::events::DownloadManagerStatus;
using client::events::DownloadStats;
using client::events::QueueUpdateEvent;
using common::Async;
using Events = client::events::Table;
using util::queue::DownloadQueue;

constexpr common::Logger logger{"download_manager::download_manager_builder"};
constexpr std::chrono::seconds kTimeToStop{4};

std::optional<double> fraction(std::uint64_t current, std::uint64_t max) {
  if (max == 0) return std::nullopt;
  return static_cast<double>(current) / static_cast<double>(max);
}

std::string debug(const DownloadQueue::Entries& entries) {
  std::vector<std::string> forms;
  for (const DownloadableMetadata& meta : entries) forms.push_back(meta.debug());
  return fmt::format("[{}]", fmt::join(forms, ", "));
}

struct Download {
  explicit Download(DownloadAgent agent) : agent(std::move(agent)) {}

  const DownloadAgent agent;
  // Its Completed signal is in the channel. Queueing it again would mark an installed game as queued.
  std::atomic<bool> completed = false;
};

Async<> report_failure(Downloadable& agent, SignalSender sender, std::string_view what,
                       const ApplicationDownloadError& error) {
  logger.error("download {} has {} {}", agent.metadata().debug(), what, error.to_string());
  // The manager tells the agent when it takes the signal: the UI hears of one failure once.
  return send_download_signal(std::move(sender), signal::Error{agent.metadata(), error});
}

Async<> run_download_task(AppHandle app, std::shared_ptr<Download> download, SignalSender sender) {
  Downloadable& agent = *download->agent;
  const DownloadThreadControl flag = agent.control_flag();
  for (bool valid = false; !valid;) {
    const Result<bool> downloaded = co_await agent.download(app);
    if (!downloaded) co_return co_await report_failure(agent, sender, "error", downloaded.error());
    if (!*downloaded || flag.is_stopped()) co_return;

    const Result<bool> validated = agent.validate(app);
    if (!validated) co_return co_await report_failure(agent, sender, "validation error", validated.error());
    if (flag.is_stopped()) co_return;
    valid = *validated;
  }
  co_await agent.on_complete(app);
  const signal::Completed completed{agent.metadata()};
  co_await send_download_signal(sender, completed);
  download->completed = true;
  co_await send_download_signal(sender, signal::UpdateUIQueue());
}

// The state of the manager task. Between two signals the registry holds exactly the queue's entries. Commands
// reorder the queue at any moment, so downloads are found by identity, never by position.
class DownloadManagerBuilder {
 public:
  DownloadManagerBuilder(AppHandle app, DownloadQueue queue, SignalSender channel)
      : app_handle_(std::move(app)), download_queue_(std::move(queue)), channel_(std::move(channel)) {}
  ~DownloadManagerBuilder() { channel_->close(); }

  Async<> handle(signal::Go) {
    logger.debug("got signal Go");
    const DownloadQueue::Entries queue = download_queue_.read();
    if (queue.empty()) {
      logger.debug("Download agent registry: {}", download_agent_registry_.size());
      co_return;
    }
    logger.debug("current download queue: {}", debug(queue));
    const DownloadableMetadata& front = queue.front();
    const std::shared_ptr<Download> download = registered(front);
    // A task that has only just been spawned has not marked its download yet.
    const bool starting = is_current(front) && !current_->task.ended();
    if (starting || download->agent->status() != DownloadStatus::Queued) co_return;

    // The queue was reordered and the Stop that goes with that is still on its way.
    if (current_) co_await stop_and_wait_current_download();
    requeue_interrupted_downloads();

    logger.info("starting download for {}", front.debug());
    set_status(DownloadManagerStatus::Downloading);
    const DownloadThreadControl flag = download->agent->control_flag();
    flag.set(DownloadThreadControl::Go);
    // A download waits on the disk between its waits on the network.
    const common::Task task =
        common::spawn(run_download_task(app_handle_, download, channel_), common::blocking_pool());
    current_.emplace(Current{front, flag, task});
  }

  Async<> handle(signal::Stop) {
    if (!current_) co_return;
    co_await stop_and_wait_current_download();
    requeue_interrupted_downloads();
    push_ui_queue_update();
  }

  Async<> handle(const signal::Completed& completed) {
    if (is_current(completed.meta)) co_await cleanup_current_download();
    remove(completed.meta);
    push_ui_queue_update();
    channel_->send_unbounded(signal::Go());
  }

  Async<> handle(const signal::Queue& queued) {
    logger.debug("got signal Queue");
    const DownloadableMetadata meta = queued.agent->metadata();
    logger.debug("queue metadata: {}", meta.debug());
    if (download_agent_registry_.contains(meta)) {
      logger.warn("download with same ID already exists");
      co_return;
    }
    queued.agent->on_queued(app_handle_);
    download_queue_.edit()->push_back(meta);
    download_agent_registry_.emplace(meta, std::make_shared<Download>(queued.agent));
    channel_->send_unbounded(signal::UpdateUIQueue());
  }

  Async<> handle(signal::Finish) { return stop_and_wait_current_download(); }

  Async<> handle(const signal::Cancel& cancel) {
    const DownloadableMetadata& meta = cancel.meta;
    if (download_agent_registry_.contains(meta)) {
      const bool active = is_current(meta) || download_queue_.read().front() == meta;
      if (active) {
        set_status(DownloadManagerStatus::Paused);
        co_await stop_and_wait_current_download();
      }
      registered(meta)->agent->on_cancelled(app_handle_);
      remove(meta);
      if (active) {
        set_status(DownloadManagerStatus::Empty);
        requeue_interrupted_downloads();
      } else {
        logger.debug("removed {} from queue {}", meta.debug(), debug(download_queue_.read()));
      }
    }
    push_ui_queue_update();
    channel_->send_unbounded(signal::Go());
  }

  Async<> handle(const signal::Error& failure) {
    logger.warn("got signal Error");
    if (download_agent_registry_.contains(failure.meta)) {
      registered(failure.meta)->agent->on_error(app_handle_, failure.error);
      if (!current_ || is_current(failure.meta)) co_await stop_and_wait_current_download();
      remove(failure.meta);
    }
    push_ui_queue_update();
    // A late error of an earlier download says nothing about the one that runs now.
    if (!current_) set_status(DownloadManagerStatus::Error);
    channel_->send_unbounded(signal::Go());
  }

  Async<> handle(signal::UpdateUIQueue) {
    push_ui_queue_update();
    co_return;
  }

  Async<> handle(signal::UpdateUIStats stats) {
    Events::emit_or_fatal<"update_stats">(app_handle_, DownloadStats{stats.speed, stats.time});
    co_return;
  }

 private:
  struct Current {
    DownloadableMetadata meta;
    DownloadThreadControl flag;
    common::Task task;
  };

  bool is_current(const DownloadableMetadata& meta) const { return current_ && current_->meta == meta; }

  const std::shared_ptr<Download>& registered(const DownloadableMetadata& meta) const {
    const auto found = download_agent_registry_.find(meta);
    if (found == download_agent_registry_.end())
      common::fatal("queued download has no agent: " + meta.debug());
    return found->second;
  }

  // The agent goes with its entry, and with it the download's manifest, which for a large version is
  // hundreds of MiB in small pieces.
  void remove(const DownloadableMetadata& meta) {
    std::erase(*download_queue_.edit(), meta);
    download_agent_registry_.erase(meta);
    common::return_freed_memory();
  }

  Async<> stop_and_wait_current_download() {
    set_status(DownloadManagerStatus::Paused);
    if (current_) current_->flag.set(DownloadThreadControl::Stop);
    co_await cleanup_current_download();
  }

  // Never without a limit: the task may be waiting for room in the channel, which only the manager can make.
  Async<> cleanup_current_download() {
    if (!current_) co_return;
    const common::Task task = std::exchange(current_, std::nullopt)->task;
    co_await common::with_timeout(kTimeToStop, task.join());
    task.abort();
    co_await task.join();
  }

  // Only while no download runs. A failed or completed one is left to the signal that it has sent.
  void requeue_interrupted_downloads() {
    for (const auto& [meta, download] : download_agent_registry_) {
      const DownloadStatus status = download->agent->status();
      const bool under_way = status == DownloadStatus::Downloading || status == DownloadStatus::Validating;
      if (under_way && !download->completed) download->agent->on_queued(app_handle_);
    }
  }

  void set_status(DownloadManagerStatus status) const {
    Events::emit_or_fatal<"update_download_manager_status">(app_handle_, status);
  }

  void push_ui_queue_update() const {
    QueueUpdateEvent event;
    for (const DownloadableMetadata& meta : download_queue_.read()) {
      const Downloadable& agent = *registered(meta)->agent;
      const std::uint64_t fetched = agent.progress().sum(), to_fetch = agent.progress().get_max();
      const std::uint64_t written = agent.disk_progress().sum(), to_write = agent.disk_progress().get_max();
      event.queue.push_back({meta, agent.status(), fraction(fetched, to_fetch), fetched, to_fetch,
                             fraction(written, to_write), written, to_write});
    }
    Events::emit_or_fatal<"update_queue">(app_handle_, event);
  }

  const AppHandle app_handle_;
  const DownloadQueue download_queue_;
  const SignalSender channel_;
  std::unordered_map<DownloadableMetadata, std::shared_ptr<Download>, DownloadableMetadata::Hash>
      download_agent_registry_;
  std::optional<Current> current_;  // The download started last, until its task has been waited for.
};

}  // namespace

Async<> manage_queue(AppHandle app, DownloadQueue queue, SignalSender channel) {
  DownloadManagerBuilder manager(std::move(app), std::move(queue), channel);
  bool finished = false;
  while (!finished) {
    const std::optional<DownloadManagerSignal> next = co_await channel->receive();
    if (!next) break;
    Async<> handling = std::visit([&manager](const auto& signal) { return manager.handle(signal); }, *next);
    co_await std::move(handling);
    finished = std::holds_alternative<signal::Finish>(*next);
  }
  logger.info("download manager exited with result: {}", finished ? "Ok" : "Err");
}

}  // namespace download_manager::download_manager_builder
