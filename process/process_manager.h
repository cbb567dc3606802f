#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/compat.h"
#include "common/clock.h"
#include "common/guarded.h"
#include "common/lazy.h"
#include "common/schema.h"
#include "database/models.h"
#include "framework/app.h"
#include "platform/process.h"
#include "process/error.h"
#include "process/handlers.h"
#include "process/partner_ticket.h"

namespace process {

namespace fs = std::filesystem;

// A started game that has not yet been seen to exit.
struct RunningProcess {
  std::shared_ptr<platform::Child> child;
  common::Instant start;
  bool manually_killed = false;
};

// The answer of a launch; a missing emulator asks for its installation.
struct LaunchResult {
  struct Success {
    static constexpr auto describe() { return common::schema::record("Success"); }
  };
  struct InstallRequired {
    // The game id and version id of what to install.
    std::pair<std::string, std::string> data;
    static constexpr auto describe() {
      return common::schema::record("InstallRequired", common::schema::field("data", &InstallRequired::data));
    }
  };
  std::variant<Success, InstallRequired> value;

  static constexpr auto describe_union() {
    return common::schema::tagged_union("LaunchResult", "result", "Success", "InstallRequired");
  }
};

struct ProcessHandlerInfo {
  std::string id;
  std::string name;
  std::string description;

  static constexpr auto describe() {
    using T = ProcessHandlerInfo;
    return common::schema::record("ProcessHandlerInfo", common::schema::field("id", &T::id),
                                  common::schema::field("name", &T::name),
                                  common::schema::field("description", &T::description));
  }
};

using WaitResult = common::IoResult<platform::ExitStatus>;

struct ProcessManagerOptions {
  Platform host = Platform::Linux;
  fs::path log_output_dir;  // logs in the data root.
  std::shared_ptr<const client::compat::CompatEnvironment> compat;
  std::shared_ptr<PartnerTicketSource> tickets = std::make_shared<NoPartnerTicket>();
};

// The running games, the launch handlers and the log folder. Reached only under PROCESS_MANAGER's lock, which
// is taken after the AppState's and before the database's.
class ProcessManager {
 public:
  ProcessManager(framework::AppHandle app, ProcessManagerOptions options);

  // This host's options: Linux, the data root's logs and pfx folders, this process's PATH.
  static ProcessManagerOptions system_options(std::shared_ptr<PartnerTicketSource> tickets);

  Platform current_platform() const { return current_platform_; }
  const fs::path& log_output_dir() const { return log_output_dir_; }
  const std::vector<ProcessHandlerEntry>& process_handlers() const { return process_handlers_; }
  const std::shared_ptr<PartnerTicketSource>& tickets() const { return tickets_; }
  const framework::AppHandle& app() const { return app_; }

  ProcessResult<const ProcessHandler*> select_handler(const Database& db, Platform target,
                                                      const std::optional<std::string>& override_id) const;
  // Whether this host can launch a version made for `target`. Takes a database read borrow.
  bool valid_platform(Platform target) const;

  // Starts the game. Takes the database write borrow.
  ProcessResult<LaunchResult> launch_process(const std::string& game_id, std::uint64_t index,
                                             const std::optional<PartnerTicket>& ticket);

  std::optional<RunningProcess> insert_running_process(const std::string& game_id, RunningProcess process);
  // The exit handling of the game's wait thread. Takes the database write borrow.
  void on_finish(const std::string& game_id, const WaitResult& result);

  // Kills the game's process group; the game's process, to wait for its exit.
  ProcessResult<std::shared_ptr<platform::Child>> kill_game(const std::string& game_id);
  // The handlers that could launch the installed game. Takes a database read borrow.
  ProcessResult<std::vector<ProcessHandlerInfo>> get_process_handlers(const std::string& game_id) const;
  // The game's existing launch-log folder.
  ProcessResult<fs::path> process_log_folder(const std::string& game_id) const;

 private:
  ProcessResult<LaunchResult> launch_locked(const std::string& game_id, std::uint64_t index,
                                            const std::optional<PartnerTicket>& ticket,
                                            database::Database& db);

  Platform current_platform_;
  fs::path log_output_dir_;
  std::vector<ProcessHandlerEntry> process_handlers_;
  std::map<std::string, RunningProcess> processes_;
  framework::AppHandle app_;
  std::shared_ptr<PartnerTicketSource> tickets_;
};

// Locked after the AppState and before the database, and never across a network wait.
using SharedProcessManager = common::Guarded<std::unique_ptr<ProcessManager>>;
extern common::OnceCell<SharedProcessManager> PROCESS_MANAGER;

// Builds the manager and puts it into PROCESS_MANAGER; a second call is fatal.
void install_process_manager(framework::AppHandle app, ProcessManagerOptions options);

// Waits for the game's exit on a thread of its own, then runs the exit handling under PROCESS_MANAGER.
common::IoResult<> spawn_process_waiter(std::string game_id, std::shared_ptr<platform::Child> child);

// Kills the game's process group under PROCESS_MANAGER, then waits for the exit, for at most `limit`, with
// the lock let go: meanwhile the game's wait thread takes the lock for its exit handling.
ProcessResult<> kill_game(const std::string& game_id, common::Duration limit);

// Reports the play time once, on the runtime; a failure is only logged.
void report_playtime_task(std::string game_id, std::uint64_t seconds);

}  // namespace process
