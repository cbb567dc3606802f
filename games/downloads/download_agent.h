#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "download_manager/depot_manager.h"
#include "download_manager/downloadable.h"
#include "download_manager/util/progress_object.h"
#include "games/downloads/download_information.h"
#include "games/downloads/pellum_data.h"

namespace games::downloads::download_agent {

using database::DownloadableMetadata;
using database::UserConfiguration;
using download_manager::ApplicationDownloadError;
using download_manager::DownloadStatus;
using download_manager::DownloadThreadControl;
using download_manager::ProgressObject;
using download_manager::Result;
using download_manager::SignalSender;
using download_manager::depot_manager::DepotManager;
using framework::AppHandle;

// Every file of the version, as its manifest lists them.
common::Async<remote::Result<FileList>> fetch_file_list(const std::string& game_id,
                                                        const std::string& version);

// The name of a game's folder inside an install directory: its cached libraryPath, or else its id.
common::IoResult<std::string> game_folder_name(const std::string& game_id);

// The download of one version of a game into its folder.
class GameDownloadAgent final : public download_manager::Downloadable {
 public:
  // Makes the game's folder inside `install_dir`, picks up the state file in it, asks the server what the
  // version consists of and checks that the disk has room. It changes nothing else.
  static common::Async<Result<std::shared_ptr<GameDownloadAgent>>> create(
      const DownloadableMetadata& metadata, const std::filesystem::path& install_dir,
      const UserConfiguration& configuration, SignalSender sender,
      std::shared_ptr<DepotManager> depot_manager);

  std::string fmt() const override { return "GameDownloadAgent"; }

  common::Async<Result<bool>> download(const AppHandle& app) override;
  Result<bool> validate(const AppHandle& app) override;

  const ProgressObject& progress() const override { return *progress_; }
  const ProgressObject& disk_progress() const override { return *disk_progress_; }
  DownloadThreadControl control_flag() const override { return control_flag_; }
  DownloadStatus status() const override { return status_; }
  DownloadableMetadata metadata() const override { return metadata_; }

  void on_queued(const AppHandle& app) override;
  void on_error(const AppHandle& app, const ApplicationDownloadError& error) override;
  common::Async<> on_complete(const AppHandle& app) override;
  void on_cancelled(const AppHandle& app) override;

 private:
  class Run;

  GameDownloadAgent(DownloadableMetadata metadata, pellum_data::PellumData pellumdata,
                    DownloadInformation information, std::optional<FileList> previous_files,
                    SignalSender sender, std::shared_ptr<DepotManager> depot_manager);

  common::Async<Result<bool>> run();
  void announce(const AppHandle& app, database::TransientGameStatus status) const;
  void withdraw(const AppHandle& app) const;
  common::IoResult<> check_folder_is_still_ours() const;
  bool may_remove_folder() const;
  // Called before the run changes the first file.
  void mark_unfinished();
  std::unordered_set<std::string> files_written() const;

  const DownloadableMetadata metadata_;
  pellum_data::PellumData pellumdata_;  // Only its contexts change.
  const DownloadInformation dl_info_;
  const std::optional<FileList> previous_files_;  // Of the version installed before, when known.
  const SignalSender sender_;
  const std::shared_ptr<DepotManager> depot_manager_;
  const DownloadThreadControl control_flag_{};
  const std::shared_ptr<ProgressObject> progress_ = std::make_shared<ProgressObject>(sender_, false);
  const std::shared_ptr<ProgressObject> disk_progress_ = std::make_shared<ProgressObject>(sender_, true);
  std::atomic<DownloadStatus> status_ = DownloadStatus::Queued;
  std::atomic<bool> installed_ = false;
  std::atomic<bool> changed_files_ = false;  // In this process.
  common::Guarded<std::unordered_set<std::string>> written_;
};

}  // namespace games::downloads::download_agent
