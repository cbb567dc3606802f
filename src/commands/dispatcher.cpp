/*
 * Takes a command call from the UI, finds its row in a table fixed at compile time, and runs the
 * row's code where the row says. invoke_handler looks up the name, checks the context, then either
 * replies on the spot or spawns reply_when_done, which owns the call and the responder until the
 * reply is ready. Checks on the table itself happen in a static_assert, so the functions below
 * rely on each row's code matching its Runs value.
 */
#include "src/commands/dispatcher.h"

#include <algorithm>
#include <optional>

#include "client/app_state.h"
#include "common/runtime.h"
#include "edition/contacts.h"
#include "process/process_manager.h"
#include "remote/cache_encoding.h"
#include "src/commands/download_queue.h"
#include "src/commands/downloads.h"
#include "src/commands/edition_sign_in.h"
#include "src/commands/install_dirs.h"
#include "src/commands/launch.h"
#include "src/commands/library.h"
#include "src/commands/objects.h"
#include "src/commands/online.h"
#include "src/commands/quit.h"
#include "src/commands/server.h"
#include "src/commands/settings.h"
#include "src/handshake.h"

namespace pellum_app_lib::dispatcher {
namespace {

using client::app_state::SharedAppState;
using framework::InvokeCall;
using framework::InvokeResponder;
using enum Runs;
using enum Context;
using common::schema::AnyJson;
using common::schema::Encoded;
using common::schema::Partial;

// Every command of the UI, one row each: its name, where it runs, its code, the payload keys it reads (in
// order) with the type of each, the type its reply is written as, and the context it needs. The code is
// called with the keys' values, read as the row says. A main command that waits on the network, the
// credential store, a walk of folders or a game's end runs OffLoop. tools/ui_types writes the UI's typed
// calls from these rows.
constexpr Command kCommands[] = {
    {"fetch_state", Main, run<fetch_state>, gives<Encoded<client::app_state::AppState>>(), State},
    {"fetch_game", Task, run<commands::fetch_game>,
     takes<std::string>("gameId").gives<commands::FetchGameResponse>(), State},
    {"fetch_library", Task, run<commands::fetch_library>,
     takes<std::optional<bool>>("hardRefresh").gives<games::FetchLibraryResponse>(), State},
    {"fetch_game_version_options", Task, run<commands::fetch_game_version_options>,
     takes<std::string>("gameId").gives<std::vector<games::VersionDownloadOption>>(), State},
    {"uninstall_game", Main, run<commands::uninstall_game>, takes<std::string>("gameId").gives<void>()},
    {"download_game", Task, run<commands::download_game>,
     takes<std::string, std::string, database::Platform, std::uint64_t, bool>(
         "gameId versionId targetPlatform installDir enableUpdates")
         .gives<void>()},
    {"resume_download", Task, run<commands::resume_download>, takes<std::string>("gameId").gives<void>()},
    {"cancel_game", Task, run<commands::cancel_game>,
     takes<database::DownloadableMetadata>("meta").gives<void>()},
    {"pause_downloads", Task, run<commands::pause_downloads>, gives<void>()},
    {"resume_downloads", Task, run<commands::resume_downloads>, gives<void>()},
    {"move_download_in_queue", Task, run<commands::move_download_in_queue>,
     takes<std::uint64_t, std::uint64_t>("oldIndex newIndex").gives<void>()},
    {"manual_recieve_handshake", Task, run<manual_recieve_handshake>,
     takes<std::string>("token").gives<void>()},
    {"auth_initiate", OffLoop, run<commands::auth_initiate>, gives<void>()},
    {"auth_initiate_code", OffLoop, run<commands::auth_initiate_code>, gives<std::string>()},
    {"use_remote", Task, run<commands::use_remote>, gives<void>(), State},
    {"retry_connect", Task, run<commands::retry_connect>, gives<void>(), State},
    {"check_online", Task, run<commands::check_online>, gives<bool>()},
    {"sign_out", OffLoop, run<commands::sign_out>, gives<void>()},
    // The contacts service's own answer to each request, passed on as it comes.
    {"contacts_directory", Task, run<edition::contacts::contacts_directory>,
     takes<edition::contacts::DirectoryRequest>("request").gives<AnyJson>(), State},
    {"contacts_session", Task, run<edition::contacts::contacts_session>, gives<edition::contacts::Session>(),
     State},
    {"quit", Task, run<commands::quit>, gives<void>()},
    {"fetch_settings", Main, run<commands::fetch_settings>, gives<database::Settings>()},
    {"update_settings", Main, run<commands::update_settings>,
     takes<Partial<database::Settings>>("newSettings").gives<void>()},
    {"toggle_autostart", Main, run<commands::toggle_autostart>, takes<bool>("enabled").gives<void>()},
    {"get_autostart_enabled", Main, run<commands::get_autostart_enabled>, gives<bool>()},
    {"fetch_system_data", Main, run<commands::fetch_system_data>, gives<commands::SystemData>()},
    {"open_fs", Main, run<commands::open_fs>, takes<std::string>("path").gives<void>()},
    {"add_download_dir", OffLoop, run<commands::add_download_dir>,
     takes<std::string, bool>("newDir allowNonEmpty").gives<void>()},
    {"fetch_download_dir_stats", Main, run<commands::fetch_download_dir_stats>,
     gives<std::vector<std::string>>()},
    {"delete_download_dir", Main, run<commands::delete_download_dir>,
     takes<std::uint64_t>("index").gives<void>()},
    {"update_game_configuration", Main, run<commands::update_game_configuration>,
     takes<std::string, database::UserConfiguration>("gameId options").gives<void>()},
    {"fetch_game_status", Main, run<commands::fetch_game_status>,
     takes<std::string>("id").gives<games::library::GameStatus>()},
    {"gen_pellum_url", Main, run<commands::gen_pellum_url>, takes<std::string>("path").gives<std::string>()},
    {"fetch_pellum_object", OffLoop, run<commands::fetch_pellum_object>,
     takes<std::string>("path").gives<remote::cache::Bytes>()},
    {"launch_game", Task, run<commands::launch_game>,
     takes<std::string, std::uint64_t>("id index").gives<process::LaunchResult>()},
    {"kill_game", OffLoop, run<commands::kill_game>, takes<std::string>("gameId").gives<void>()},
    {"get_launch_options", Main, run<commands::get_launch_options>,
     takes<std::string>("id").gives<std::vector<std::string>>()},
    {"get_process_handlers", Main, run<commands::get_process_handlers>,
     takes<std::string>("id").gives<std::vector<process::ProcessHandlerInfo>>()},
    {"open_process_logs", Main, run<commands::open_process_logs>, takes<std::string>("gameId").gives<void>()},
    {"login_password", Task, run<commands::login_password>,
     takes<std::string, std::string, std::optional<bool>>("username password sms").gives<void>(), State},
    {"login_qr", Task, run<commands::login_qr>, takes<std::string>("loginToken").gives<void>(), State},
};

// Main and OffLoop rows must hold synchronous code and Task rows a coroutine. For example, a Task
// row given a function that returns a plain Reply has is_main() true while runs != Task is false,
// so the table is refused. Names are compared with the later rows only, which covers each pair
// once; find_command returns the first match, so a second row of the same name could never be
// reached.
constexpr bool well_formed(std::span<const Command> table) {
  for (auto row = table.begin(); row != table.end(); ++row) {
    if (row->is_main() != (row->runs != Task)) return false;
    if (std::find_if(row + 1, table.end(), [&](const Command& other) { return other.name == row->name; }) !=
        table.end())
      return false;
  }
  return true;
}
static_assert(well_formed(kCommands), "a main command needs a synchronous handler, and names are unique");

// Length first, then the bytes; nothing is allocated.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// What fails before the command's own code runs.
std::optional<std::string> context_failure(const Command& command, const AppHandle& app,
                                           const InvokeCall& call) {
  const std::string_view keys = command.signature.keys;
  // A raw bytes payload has no keys to look up, so it fails for a command that reads any. A
  // command without keys accepts it, since nothing is read from the payload.
  if (call.raw_bytes && !keys.empty()) {
    // Only the first key is named: "gameId versionId" gives "gameId". With a single key, find
    // returns npos and substr keeps the whole string.
    const std::string_view key = keys.substr(0, keys.find(' '));
    return invalid_args(
        key, command.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command.name, key));
  }
  // Rows marked State have code that relies on the app state being registered. Checking here turns
  // its absence into an error reply before that code runs.
  if (command.context == State && !app.manages<SharedAppState>()) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this "
        "command",
        command.name);
  }
  return std::nullopt;
}

// The responder lives in the frame, so a task that dies still replies once, as it unwinds.
Async<> reply_when_done(const Command& command, AppHandle app, InvokeCall call, InvokeResponder responder) {
  // The command is a reference to a row of the static table, so it outlives the spawned task. The
  // app, the call and the responder are taken by value because invoke_handler returns while this
  // is still running.
  Async<Reply> running = command.run_task(std::move(app), std::move(call));
  Reply reply = co_await std::move(running);
  responder.reply(std::move(reply));
}

}  // namespace

Reply Command::run_main(const AppHandle& app, std::string_view payload) const {
  // std::get throws if the row holds a coroutine. invoke_handler comes here only for Main rows,
  // and well_formed has proved that those hold synchronous code.
  return std::get<MainCode>(code_)(app, *this, payload);
}

Async<Reply> Command::run_task(AppHandle app, InvokeCall call) const {
  // This branch serves OffLoop rows: their synchronous code runs inside the coroutine, on
  // whichever executor it was spawned on. The call is a parameter by value, so its payload stays
  // alive in the frame while the code reads it.
  if (const auto* main = std::get_if<MainCode>(&code_)) co_return (*main)(app, *this, call.payload);
  Async<Reply> running = std::get<TaskCode>(code_)(std::move(app), *this, std::move(call));
  co_return co_await std::move(running);
}

// The span views the static table, so it stays valid for the whole run and callers need not copy
// the rows.
std::span<const Command> commands() { return kCommands; }

// False means that the name is unknown and that neither the call nor the responder has been
// touched, so the caller can still use both. True means that the reply has been given or that a
// spawned task now owns the responder; a failed context check also returns true, because its error
// is the reply.
bool invoke_handler(const AppHandle& app, InvokeCall& call, InvokeResponder& responder) {
  const Command* command = find_command(call.command);
  if (!command) return false;
  if (auto failure = context_failure(*command, app, call)) {
    responder.reply(std::unexpected(std::move(*failure)));
    return true;
  }
  // The two spawning cases move the call and the responder into the task's frame, so neither may
  // be used after the switch. The app is copied instead, as the caller keeps its own.
  switch (command->runs) {
    case Main: responder.reply(command->run_main(app, call.payload)); break;
    case OffLoop:
      // The handler here is synchronous and holds its thread until it's done, hence the blocking
      // pool as the executor; the Task case names none.
      common::spawn(reply_when_done(*command, app, std::move(call), std::move(responder)),
                    common::blocking_pool());
      break;
    case Task: common::spawn(reply_when_done(*command, app, std::move(call), std::move(responder))); break;
  }
  return true;
}

// Encodes twice: a state of {"a":1} is replied as the string "{\"a\":1}", which the UI has to
// parse once more. The row's State context makes sure that the app state is managed before this
// asks for it.
Reply fetch_state(const AppHandle& app) {
  // The result of lock() is a temporary that ends with this statement, so the second encoding
  // works on the finished text without it.
  const std::string state = common::json::write(*app.state<SharedAppState>().lock());
  return common::json::write(state);
}

}  // namespace pellum_app_lib::dispatcher
