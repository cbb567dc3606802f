#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/events.h"
#include "database/models.h"
#include "download_manager/error.h"
#include "framework/app.h"

namespace download_manager {

namespace util::progress_object {
class ProgressObject;
}

using database::DownloadableMetadata;
using framework::AppHandle;
using util::progress_object::ProgressObject;

using client::events::DownloadStatus;

// The stop/go flag of one download; copies share it. Only the manager writes it.
class DownloadThreadControl {
 public:
  enum Flag : std::uint8_t { Stop, Go };

  void set(Flag flag) const { *flag_ = flag; }
  bool is_stopped() const { return *flag_ == Stop; }

 private:
  std::shared_ptr<std::atomic<Flag>> flag_ = std::make_shared<std::atomic<Flag>>(Stop);
};

// A queued download, as the manager drives it. It is used from several tasks and guards its own state.
class Downloadable {
 public:
  virtual ~Downloadable() = default;

  // The name for log lines.
  virtual std::string fmt() const = 0;

  // True when everything is there; false when it was stopped first.
  virtual common::Async<Result<bool>> download(const AppHandle& app) = 0;
  // False when it must be downloaded again.
  virtual Result<bool> validate(const AppHandle& app) = 0;

  virtual const ProgressObject& progress() const = 0;
  virtual const ProgressObject& disk_progress() const = 0;
  virtual DownloadThreadControl control_flag() const = 0;
  virtual DownloadStatus status() const = 0;
  virtual DownloadableMetadata metadata() const = 0;

  // Afterwards the status is Queued.
  virtual void on_queued(const AppHandle& app) = 0;
  virtual void on_error(const AppHandle& app, const ApplicationDownloadError& error) = 0;
  virtual common::Async<> on_complete(const AppHandle& app) = 0;
  // The download's task has ended by now. It may have got as far as on_complete.
  virtual void on_cancelled(const AppHandle& app) = 0;
};

using DownloadAgent = std::shared_ptr<Downloadable>;

}  // namespace download_manager
