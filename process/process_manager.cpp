/*
 * Starts games, keeps track of those that run, and tidies up when they end. A launch checks the
 * stored state, opens log files, lets a handler and the launch template rewrite the command,
 * spawns the child and starts a thread that waits for it. That thread takes the manager's lock,
 * reaps the child and calls on_finish, which clears the running state, notifies the UI and reports
 * play time. The manager lock comes before the database borrow on this path, and nobody may hold
 * it while waiting for a game to exit.
 */
#include "process/process_manager.h"

#include <fcntl.h>

#include "client/events.h"
#include "common/files.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/overloaded.h"
#include "common/runtime.h"
#include "common/thread_rules.h"
#include "common/try.h"
#include "database/db.h"
#include "database/interface.h"
#include "games/library.h"
#include "process/diagnostic.h"

namespace process {

// install_process_manager fills this. It has to happen before the first launch, because the waiter
// thread and the free kill_game reach the manager through it.
constinit common::OnceCell<SharedProcessManager> PROCESS_MANAGER{
    "Process manager should always be initialised", "Failed to initialise Process Manager"};

namespace {

namespace stored = database::stored;
namespace transient = database::transient;
namespace install_type = database::install_type;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;

constexpr common::Logger logger{"process::process_manager"};
// Used twice in on_finish: a shorter run is reported as a possible failed launch, and its play
// time is not recorded.
constexpr auto kReportedAfter = std::chrono::seconds(3);

std::unexpected<ProcessError> failure(ProcessError error) { return std::unexpected(std::move(error)); }

std::unexpected<ProcessError> io_failure(common::IoError error) {
  return std::unexpected(process_error_from_io(std::move(error)));
}

template <class T>
ProcessResult<T> from_io(common::IoResult<T> result) {
  if (!result) return io_failure(std::move(result.error()));
  return std::move(*result);
}

// Gives null for a missing key. std::get_if also accepts null, so a lookup and a test for one
// alternative can be nested without a check in between.
template <class Map, class Key>
auto* find(Map& map, const Key& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// What keeps a game from starting while it is being changed.
std::optional<std::string_view> busy_with(const database::TransientGameStatus& status) {
  // std::visit needs a branch for each alternative, so a new status will not compile until someone
  // decides whether it blocks a launch. Running gives an empty text and does not count as busy
  // here: processes_ is what tells whether a game runs.
  const common::Overloaded name{
      [](const transient::Queued&) -> std::string_view { return "queued for download"; },
      [](const transient::Downloading&) -> std::string_view { return "downloading"; },
      [](const transient::Uninstalling&) -> std::string_view { return "uninstalling"; },
      [](const transient::Updating&) -> std::string_view { return "updating"; },
      [](const transient::Validating&) -> std::string_view { return "validating"; },
      [](const transient::Running&) -> std::string_view { return ""; },
  };
  const std::string_view busy = std::visit(name, status);
  if (busy.empty()) return std::nullopt;
  return busy;
}

std::string wait_debug(const WaitResult& result) {
  return result ? "Ok(" + result->debug() + ")" : "Err(" + result.error().debug() + ")";
}

common::IoResult<common::File> create_log_file(const fs::path& path) {
  // O_TRUNC matters when the same version is launched twice within one second: the names are
  // equal, and the later launch starts with an empty log.
  return common::File::open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
}

// The emulator's command with the game's own command as its ROM.
ProcessResult<ParsedCommand> emulator_command(const database::DatabaseApplications& applications,
                                              const database::LaunchConfigurationEmulator& emulator,
                                              ParsedCommand game, const std::string& game_dir,
                                              PathFlavour flavour, LiteralTexts& literal,
                                              const DownloadableMetadata*& emulator_meta,
                                              const GameVersion*& emulator_version) {
  const auto missing = [&] {
    return failure(ProcessError::MissingDependency{emulator.game_id, emulator.version_id});
  };
  // The two out parameters point into `applications` and stay usable only while the caller holds
  // the database. They let the handler work with the emulator's own id and version.
  emulator_meta = find(applications.installedGameVersion, emulator.game_id);
  const auto* status = std::get_if<stored::Installed>(find(applications.gameStatuses, emulator.game_id));
  emulator_version = find(applications.gameVersions, emulator.version_id);
  if (!emulator_meta || !status || !emulator_version) return missing();
  // An emulator that still needs its set-up cannot run a game yet.
  if (!std::holds_alternative<install_type::Installed>(status->install_type)) return missing();
  const auto entry = std::ranges::find(emulator_version->launches, emulator.launch_id,
                                       &database::LaunchConfiguration::launch_id);
  if (entry == emulator_version->launches.end()) return missing();

  TRY(ParsedCommand command, parse_launch_command(entry->command, flavour));
  // The game's assignments are added behind the emulator's own, so both reach the process.
  command.env.insert(command.env.end(), game.env.begin(), game.env.end());
  command.join_command_path(literal.protect(status->install_dir), flavour);
  game.join_command_path(game_dir, flavour);
  // An emulator command "emu -f {rom}" in "/e" and a game command "a.iso" in "/g" give "/e/emu -f
  // /g/a.iso". The game path is joined first, because the emulator needs the full path whatever
  // its working directory.
  replace_rom_placeholder(command.args, game.command);
  return command;
}

}  // namespace

ProcessManager::ProcessManager(framework::AppHandle app, ProcessManagerOptions options)
    : current_platform_(options.host),
      log_output_dir_(std::move(options.log_output_dir)),
      process_handlers_(build_process_handlers(std::move(options.compat))),
      app_(std::move(app)),
      tickets_(std::move(options.tickets)) {}

// The settings for a Linux host. Logs and prefixes live side by side under the data folder.
ProcessManagerOptions ProcessManager::system_options(std::shared_ptr<PartnerTicketSource> tickets) {
  const fs::path& data_root = *database::db::DATA_DIR;
  return {Platform::Linux, data_root / "logs",
          std::make_shared<const client::compat::CompatEnvironment>(
              client::compat::CompatEnvironment::system_options(data_root / "pfx")),
          std::move(tickets)};
}

// An override that is unknown, or does not fit this host and target, is not an error: the first
// fitting entry is taken instead. The database is passed in, so launch_locked can call this while
// it already holds it.
ProcessResult<const ProcessHandler*> ProcessManager::select_handler(
    const Database& db, Platform target, const std::optional<std::string>& override_id) const {
  const auto fits = [&](const ProcessHandlerEntry& entry) {
    return entry.host == current_platform_ && entry.target == target &&
           entry.handler->is_available(db, target);
  };
  if (override_id) {
    for (const ProcessHandlerEntry& entry : process_handlers_) {
      if (entry.handler->id() == *override_id && fits(entry)) return entry.handler.get();
    }
  }
  for (const ProcessHandlerEntry& entry : process_handlers_) {
    if (fits(entry)) return entry.handler.get();
  }
  return failure(ProcessError::UnsupportedPlatform{});
}

bool ProcessManager::valid_platform(Platform target) const {
  const auto db = borrow_data();
  return select_handler(*db, target, std::nullopt).has_value();
}

// The database stays borrowed for the whole launch, so the checks on the game's state and the
// change to Running happen as one step.
ProcessResult<LaunchResult> ProcessManager::launch_process(const std::string& game_id, std::uint64_t index,
                                                           const std::optional<PartnerTicket>& ticket) {
  if (processes_.contains(game_id)) return failure(ProcessError::GameAlreadyRunning{});
  const auto db = borrow_data_mut();
  return launch_locked(game_id, index, ticket, *db);
}

ProcessResult<LaunchResult> ProcessManager::launch_locked(const std::string& game_id, std::uint64_t index,
                                                          const std::optional<PartnerTicket>& ticket,
                                                          database::Database& db) {
  auto& applications = db.applications;
  const auto* installed_meta = find(applications.installedGameVersion, game_id);
  if (!installed_meta) return failure(ProcessError::GameNotInstalled{});
  // A copy, which later serves as the key for setting the Running status and for taking it back.
  const DownloadableMetadata meta = *installed_meta;
  const auto* status = std::get_if<stored::Installed>(find(applications.gameStatuses, game_id));
  if (!status || !status->is_complete()) return failure(ProcessError::GameNotInstalled{});
  if (const auto* busy = find(applications.transientStatuses, meta)) {
    if (const auto doing = busy_with(*busy)) return failure(io_error(fmt::format("Game is {}", *doing)));
  }
  const GameVersion* version = find(applications.gameVersions, status->version_id);
  logger.debug("Launching process {} with version {}", game_id,
               version ? diagnostic::debug(*version) : std::string("None"));
  if (!version) return failure(ProcessError::InvalidGameVersion{});
  // Both the id and the version name become parts of the log path below, so they are checked
  // before any folder is made.
  if (!common::is_safe_path_component(game_id)) return failure(invalid_game_id(game_id));
  if (!common::is_safe_path_component(meta.version)) {
    return failure(io_error("Invalid version name " + common::debug_quoted(meta.version)));
  }

  const fs::path log_folder = log_output_dir_ / game_id;
  if (auto created = common::create_directories(log_folder); !created) return io_failure(created.error());
  const std::uint64_t seconds = common::clock().unix_seconds();
  // Opened before the handler is chosen and the command is parsed, so a launch that fails later
  // leaves two empty log files behind.
  TRY(const common::File output,
      from_io(create_log_file(log_folder / fmt::format("{}-{}.log", meta.version, seconds))));
  TRY(const common::File errors,
      from_io(create_log_file(log_folder / fmt::format("{}-{}-error.log", meta.version, seconds))));

  const Platform target = meta.target_platform;
  TRY(const ProcessHandler* handler,
      select_handler(db, target, version->user_configuration.override_handler));
  logger.debug("using process handler {}", handler->id());

  // Follows the host, not the target: a Windows game started on Linux is parsed and joined by
  // Posix rules.
  const PathFlavour flavour = path_flavour(current_platform_);
  const database::LaunchConfigurationEmulator* emulator = nullptr;
  std::string entry_command;
  // While set-up is still due, its command runs in place of the game and `index` is ignored.
  // on_finish marks the game as installed when that run ends well.
  if (std::holds_alternative<install_type::SetupRequired>(status->install_type)) {
    const auto setup = std::ranges::find(version->setups, target, &database::SetupConfiguration::platform);
    if (setup == version->setups.end()) return failure(ProcessError::GameNotInstalled{});
    entry_command = setup->command;
  } else {
    std::uint64_t position = 0;
    const database::LaunchConfiguration* chosen = nullptr;
    for (const auto& launch : version->launches) {
      // `index` counts only the entries for the target platform, because position moves on only
      // when the platform matches. For launches on Linux, Windows and Linux with target Linux,
      // index 1 picks the third.
      if (launch.platform == target && position++ == index) {
        chosen = &launch;
        break;
      }
    }
    if (!chosen) return failure(ProcessError::GameNotInstalled{});
    entry_command = chosen->command;
    if (chosen->emulator) emulator = &*chosen->emulator;
  }
  TRY(ParsedCommand parsed, parse_launch_command(entry_command, flavour));

  LiteralTexts literal;
  const std::string install_dir = literal.protect(status->install_dir);
  std::string transformed;
  if (emulator) {
    const DownloadableMetadata* emulator_meta = nullptr;
    const GameVersion* emulator_version = nullptr;
    TRY(const ParsedCommand command, emulator_command(applications, *emulator, std::move(parsed), install_dir,
                                                      flavour, literal, emulator_meta, emulator_version));
    // The handler gets the emulator's metadata and version, so a prefix belongs to the emulator,
    // but the folder is still the game's.
    TRY(transformed, handler->transform_command(*emulator_meta, command.to_command_line(), *emulator_version,
                                                install_dir, db, literal));
  } else {
    TRY(transformed,
        handler->transform_command(meta, parsed.to_command_line(), *version, install_dir, db, literal));
  }

  // Parsed again because the handler may have put another program in front. "{exe}" and
  // "{abs_exe}" therefore describe the program that is really started, for instance the umu
  // launcher and not the game.
  TRY(ParsedCommand rewritten, parse_launch_command(transformed, flavour));
  // Copied before the join below changes the command, so that "{exe}" keeps the short form.
  std::string exe = rewritten.command;
  rewritten.join_command_path(install_dir, flavour);
  const TemplateVariables variables =
      build_template_variables(transformed, install_dir, std::move(exe), std::move(rewritten.command));
  // The template comes from the game's own version, even when an emulator runs it.
  TRY(const std::string line, fill_launch_template(version->user_configuration.launch_template, variables));
  TRY(ParsedCommand command, parse_launch_command(line, flavour));
  literal.restore(command);
  command.resolve_local_command(status->install_dir);
  logger.info("launching (in {}): {}", status->install_dir, command.debug());

  platform::ProcessBuilder builder{std::move(command.command), std::move(command.args)};
  for (const std::string& word : command.env) builder.env.push_back(split_env_assignment(word));
  builder.working_dir = status->install_dir;
  // The builder takes bare descriptors, so `output` and `errors` must stay open until the child
  // has been spawned.
  builder.stdout_fd = output.descriptor();
  builder.stderr_fd = errors.descriptor();
  if (ticket) {
    builder.env.emplace_back("TOLVANE_MARLOW_SESSION", ticket->ticket);
    builder.env.emplace_back("TOLVANE_MARLOW_NAME", ticket->name);
  }
  // Runs after the other settings are in place, so the handler has the last word on the process.
  handler->configure_process(builder);
  // Up to here neither processes_ nor the database has been changed, so the earlier failures can
  // simply return.
  TRY(std::shared_ptr<platform::Child> child, from_io(platform::Child::spawn(builder)));

  database::set_transient_status(applications.transientStatuses, meta, transient::Running{});
  games::library::push_game_update(app_, game_id, std::nullopt, {std::nullopt, transient::Running{}});
  // The entry must exist before the waiter starts, since on_finish ignores an exit whose game it
  // cannot find.
  insert_running_process(game_id, {child, common::clock().now(), false});
  if (auto waiting = spawn_process_waiter(game_id, child); !waiting) {
    // Nobody would ever see it exit: stop it rather than leave it marked as running for good.
    if (!child->kill_group()) static_cast<void>(child->kill());
    // With no waiter thread, nobody else collects the exit status. The steps below then undo the
    // entry and the status, and announce the game only once both are gone.
    static_cast<void>(child->reap());
    processes_.erase(game_id);
    applications.transientStatuses.erase(meta);
    games::library::announce_game(app_, applications, game_id);
    return io_failure(waiting.error());
  }
  return LaunchResult{LaunchResult::Success{}};
}

// Hands back an entry it displaces. launch_process has already refused a game that is in the map,
// so the launch can ignore the result.
std::optional<RunningProcess> ProcessManager::insert_running_process(const std::string& game_id,
                                                                     RunningProcess process) {
  std::optional<RunningProcess> replaced;
  if (auto* existing = find(processes_, game_id))
    replaced = std::exchange(*existing, std::move(process));
  else
    processes_.emplace(game_id, std::move(process));
  return replaced;
}

// Called by the waiter thread with the manager locked and the child already reaped, or with the
// error that its wait gave. The result decides three things: whether a set-up counts as done,
// whether a failed launch is reported, and whether play time is sent.
void ProcessManager::on_finish(const std::string& game_id, const WaitResult& result) {
  const auto entry = processes_.find(game_id);
  if (entry == processes_.end()) {
    logger.warn("process on_finish was called, but game_id is no longer valid. finished with result: {}",
                wait_debug(result));
    return;
  }
  logger.debug("process for {} exited with {}", game_id, wait_debug(result));
  // Moved out before the erase destroys the entry, because the start time and the kill mark are
  // still needed below.
  const RunningProcess finished = std::move(entry->second);
  processes_.erase(entry);

  const auto db = borrow_data_mut();
  auto& applications = db->applications;
  const auto* meta = find(applications.installedGameVersion, game_id);
  // If the game has lost its installed version meanwhile, a key made from the id alone is tried.
  const DownloadableMetadata key = meta ? *meta : DownloadableMetadata{game_id};
  // Only a Running status is removed. Any other status set in the meantime belongs to other work
  // and stays.
  if (const auto* status = find(applications.transientStatuses, key);
      status && std::holds_alternative<transient::Running>(*status)) {
    applications.transientStatuses.erase(key);
  }

  // An error from waiting counts as an unclean exit, so it cannot complete a set-up.
  const bool clean_exit = result && result->success();
  if (auto* installed = std::get_if<stored::Installed>(find(applications.gameStatuses, game_id));
      installed && clean_exit &&
      std::holds_alternative<install_type::SetupRequired>(installed->install_type)) {
    installed->install_type = install_type::Installed{};
  }

  const common::Duration elapsed = common::clock().now() - finished.start;
  // The cast drops fractions, so 2.9 seconds count as 2 and fall below the limit. The lower bound
  // of zero keeps a negative span from turning into a huge unsigned number when play time is
  // reported.
  const auto run_time =
      std::max(std::chrono::duration_cast<std::chrono::seconds>(elapsed), std::chrono::seconds(0));
  // A clean exit after 2 seconds is reported, and so is a failing one after an hour. A game
  // stopped through kill_game is not, however it ended.
  if (!finished.manually_killed && (run_time < kReportedAfter || !clean_exit)) {
    logger.warn("pellum detected that the game {} may have failed to launch properly", game_id);
    static_cast<void>(client::events::Table::emit<"launch_external_error">(app_, game_id));
  }

  std::optional<GameVersion> version;
  if (meta) {
    if (const auto* record = find(applications.gameVersions, meta->version)) version = *record;
  }
  games::library::push_game_update(app_, game_id, std::move(version),
                                   games::library::get_game_status(applications, game_id));
  // Depends on the run time alone, so a game that crashed or was killed after 3 seconds or more
  // still gets its time recorded.
  if (run_time >= kReportedAfter) report_playtime_task(game_id, static_cast<std::uint64_t>(run_time.count()));
}

// Sends the signal and returns the child without waiting, so that the caller can release the
// manager first.
ProcessResult<std::shared_ptr<platform::Child>> ProcessManager::kill_game(const std::string& game_id) {
  auto* running = find(processes_, game_id);
  if (!running) {
    return io_failure({std::make_error_code(std::errc::no_such_file_or_directory), "Game ID not running"});
  }
  // Set before any signal goes out, so on_finish does not take the coming exit for a failed
  // launch.
  running->manually_killed = true;
  // The whole group is tried first, to reach processes the game has started itself. The single
  // process is the fallback.
  if (!running->child->kill_group()) {
    // Neither signal reaches a game that has just ended on its own, which is no failure.
    if (auto killed = running->child->kill(); !killed) {
      // A zero limit only asks whether the child has ended. If it has, the failed signal is
      // dropped; otherwise the error from kill is returned.
      const auto ended = running->child->wait_for_exit(common::Duration::zero());
      if (!ended || !*ended) return io_failure(killed.error());
    }
  }
  return running->child;
}

// May block for up to `limit`. On success the process has ended, but on_finish runs on the waiter
// thread and may not be through yet, so the game can still be listed as running for a moment.
ProcessResult<> kill_game(const std::string& game_id, common::Duration limit) {
  common::expect_may_block_long("waiting for a game to end");
  std::shared_ptr<platform::Child> child;
  {
    // The lock ends with this block. The waiter needs it to reap the child and to call on_finish,
    // and other users of the manager would stall for as long as the game takes to stop.
    const auto manager = PROCESS_MANAGER->lock();
    TRY(child, (*manager)->kill_game(game_id));
  }
  TRY(const auto status, from_io(child->wait_for_exit(limit)));
  // An error from waiting has already returned above. An empty status means that the time ran out
  // with the game still alive.
  if (!status) {
    return failure(io_error(fmt::format("The game did not stop within {} seconds",
                                        std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
  }
  logger.info("exit status: {}", status->debug());
  return {};
}

ProcessResult<std::vector<ProcessHandlerInfo>> ProcessManager::get_process_handlers(
    const std::string& game_id) const {
  const auto db = borrow_data();
  const auto* meta = find(db->applications.installedGameVersion, game_id);
  if (!meta) return failure(ProcessError::GameNotInstalled{});
  std::vector<ProcessHandlerInfo> infos;
  // Applies the same three tests as select_handler, so each id listed here works as an override,
  // and the first one is what runs without an override.
  for (const ProcessHandlerEntry& entry : process_handlers_) {
    if (entry.host != current_platform_ || entry.target != meta->target_platform ||
        !entry.handler->is_available(*db, meta->target_platform)) {
      continue;
    }
    infos.push_back({std::string(entry.handler->id()), std::string(entry.handler->name()),
                     std::string(entry.handler->description())});
  }
  return infos;
}

// Just looks the folder up and does not create it, so a game that was never launched gives
// "NotFound".
ProcessResult<fs::path> ProcessManager::process_log_folder(const std::string& game_id) const {
  if (!common::is_safe_path_component(game_id)) {
    return failure(open_directory_error("InvalidInput", "not a game id: " + game_id));
  }
  fs::path folder = log_output_dir_ / game_id;
  std::error_code error;
  // symlink_status does not follow links, so a link in place of the log folder is refused. The
  // error code version keeps a missing path from throwing.
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    return failure(open_directory_error("NotFound", "the game has no launch logs"));
  }
  return folder;
}

void install_process_manager(framework::AppHandle app, ProcessManagerOptions options) {
  PROCESS_MANAGER.set(std::make_unique<SharedProcessManager>(
      std::make_unique<ProcessManager>(std::move(app), std::move(options))));
}

void report_playtime_task(std::string game_id, std::uint64_t seconds) {
  // The lambda captures nothing on purpose: parameters are kept in the coroutine's own frame,
  // whereas captures would die with the lambda object at the end of this statement, while the
  // coroutine may still be running.
  common::spawn([](std::string game_id, std::uint64_t seconds) -> common::Async<> {
    // A failed report is logged and not tried again here.
    const auto reported = co_await games::library::report_playtime(game_id, seconds);
    if (!reported)
      logger.warn("failed to report playtime for game {}: {}", game_id, reported.error().to_string());
  }(std::move(game_id), seconds));
}

// Fails only when the thread cannot be started. launch_locked then has to stop and reap the child
// itself.
common::IoResult<> spawn_process_waiter(std::string game_id, std::shared_ptr<platform::Child> child) {
  // One of the runtime's own threads, which its shutdown waits for.
  auto started = common::try_spawn_thread([game_id = std::move(game_id), child = std::move(child)] {
    // Waits without the lock, since this can take as long as the game runs. It leaves the exit
    // status uncollected, which keeps the process id reserved until the reap below.
    const auto exited = child->wait_for_exit();
    // Reaped only under the lock, so that kill_game never signals an id that may have been reused.
    const auto manager = PROCESS_MANAGER->lock();
    // If waiting failed, the child is not reaped, and the error itself goes to on_finish so that
    // the entry is still removed.
    const WaitResult result = exited ? child->reap() : WaitResult(std::unexpected(exited.error()));
    (*manager)->on_finish(game_id, result);
  });
  if (!started) return std::unexpected(common::IoError::from(started.error()));
  return {};
}

}  // namespace process
