/*
 * Drives the command table with named calls and JSON payloads, and judges the text that comes
 * back, how often it comes, and whether it came before the call returned. The first part runs at
 * compile time and checks which functions a row of the table accepts. The rest uses the fixture's
 * app and fake server; some tests hold the server back or remove cached data to tell waiting on
 * the calling thread from work handed on.
 */
#include "src/commands/dispatcher.h"

#include <future>

#include "database/interface.h"
#include "edition/contacts_credential.h"
#include "process/process_manager.h"
#include "remote/cache.h"
#include "src/lib.h"
#include "testing/catalogue.h"
#include "testing/client_test.h"
#include "testing/invoke.h"
#include "testing/memory_credential_store.h"

namespace pellum_app_lib::dispatcher {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using client::app_state::AppStatus;
using framework::InvokeCall;
using framework::InvokeReply;
using framework::InvokeResponder;

using fakes::InvokeOutcome;

// The fixture's reply() gives only the text; this gives the whole outcome, with the count of
// replies and whether one came before the call returned.
InvokeOutcome call(const AppHandle& app, InvokeCall request) {
  return fakes::invoke(app, std::move(request));
}

using Dispatcher = fakes::CommandTest;

// A row hands its code the values of its keys, so code that takes other types, another number of them or in
// another order, or that has another shape, makes no row: the table does not build.
Reply takes_text(const AppHandle&, std::string) { return "null"; }
Reply takes_text_and_flag(const AppHandle&, std::string, bool) { return "null"; }
// A coroutine may outlive the call that started it, so it takes the handle by value; a reference
// could dangle once it suspends.
Async<Reply> task_takes_text(AppHandle, std::string) { co_return "null"; }
Async<Reply> webview_takes_text(AppHandle, framework::Webview, framework::Argument<std::string>) {
  co_return "null";
}
Reply takes_members(const AppHandle&, boost::json::value) { return "null"; }

// True if a Command can be built from this function and signature. is_constructible_v turns a
// mismatch into false instead of a failed build, which is what lets the rejected pairs be written
// down as assertions at all.
template <auto code, class Signature>
constexpr bool kBuilds =
    std::is_constructible_v<Command, std::string_view, Runs, Run<code>, Signature, Context>;

static_assert(kBuilds<takes_text, Gives<void, std::string>>);
static_assert(!kBuilds<takes_text, Gives<void, bool>>);
static_assert(!kBuilds<takes_text, Gives<void>>);
static_assert(!kBuilds<takes_text, Gives<void, std::string, bool>>);
static_assert(kBuilds<takes_text_and_flag, Gives<void, std::string, bool>>);
// The same two types in the other order: a count of keys alone would let this through.
static_assert(!kBuilds<takes_text_and_flag, Gives<void, bool, std::string>>);
static_assert(!kBuilds<takes_text, Gives<void, std::optional<std::string>>>);
static_assert(kBuilds<task_takes_text, Gives<void, std::string>>);
static_assert(!kBuilds<task_takes_text, Gives<void, bool>>);
static_assert(kBuilds<webview_takes_text, Gives<void, std::string>>);
static_assert(!kBuilds<webview_takes_text, Gives<void, bool>>);
static_assert(kBuilds<takes_members, Gives<void, common::schema::Partial<database::Settings>>>);
static_assert(!kBuilds<takes_text, Gives<void, common::schema::Partial<database::Settings>>>);

TEST_F(Dispatcher, NamesOutsideTheTableAreNotFound) {
  // Names match exactly, so case and a trailing space count. The last name is spelled otherwise
  // than the table's own manual_recieve_handshake, and only the table's spelling is a command.
  for (const char* name : {"Fetch_state", "fetch_state ", "", "fetch_proton_paths", "add_proton_layer",
                           "remove_proton_layer", "set_default", "manual_receive_handshake"}) {
    EXPECT_EQ(reply(name), fmt::format("error: Command {} not found", name));
  }
}

TEST_F(Dispatcher, FetchStateIsTheStateWrittenTwice) {
  // The reply is a JSON string whose content is JSON again, so the caller parses twice. The
  // unknown key in the payload is ignored.
  EXPECT_EQ(reply("fetch_state", R"({"ignored":1})"),
            R"("{\"status\":\"SignedIn\",\"user\":{\"id\":\"u1\",\"username\":\"ann\",\"admin\":true,)"
            R"(\"displayName\":\"Ann\",\"profilePictureObjectId\":\"\"},\"umuState\":\"NotNeeded\"}")");
  app.state().lock()->replace(AppStatus::NotConfigured, std::nullopt);
  EXPECT_EQ(reply("fetch_state"),
            R"("{\"status\":\"NotConfigured\",\"user\":null,\"umuState\":\"NotNeeded\"}")");
}

TEST_F(Dispatcher, ArgumentsAreCheckedBeforeTheCommandRuns) {
  struct Case {
    const char* command;
    const char* payload;
    const char* reply;
  };
  // The column is that of the value's last character. In {"oldIndex":-1 the brace is column 1, the
  // key takes 2 to 11, the colon 12 and the value 13 and 14, hence column 14; 1.0 ends one later.
  // A key missing altogether has no position, while a field missing inside an object is placed at
  // that object's closing brace, column 18 for meta.
  const Case cases[] = {
      {"move_download_in_queue", R"({"oldIndex":-1,"newIndex":0})",
       "error: invalid args `oldIndex` for command `move_download_in_queue`: invalid value: integer `-1`, "
       "expected u64 at line 1 column 14"},
      {"move_download_in_queue", R"({"oldIndex":1.0,"newIndex":0})",
       "error: invalid args `oldIndex` for command `move_download_in_queue`: invalid type: floating point "
       "`1.0`, "
       "expected u64 at line 1 column 15"},
      {"move_download_in_queue", R"({"oldIndex":0})",
       "error: invalid args `newIndex` for command `move_download_in_queue`: command move_download_in_queue "
       "missing required key newIndex"},
      {"fetch_library", R"({"hardRefresh":"yes"})",
       "error: invalid args `hardRefresh` for command `fetch_library`: invalid type: string \"yes\", "
       "expected "
       "a boolean at line 1 column 20"},
      {"uninstall_game", R"({"gameId":7})",
       "error: invalid args `gameId` for command `uninstall_game`: invalid type: integer `7`, expected a "
       "string "
       "at line 1 column 11"},
      {"cancel_game", R"({"meta":{"id":"g"}})",
       "error: invalid args `meta` for command `cancel_game`: missing field `version` at line 1 column 18"},
      {"manual_recieve_handshake", "{}",
       "error: invalid args `token` for command `manual_recieve_handshake`: command "
       "manual_recieve_handshake missing required key token"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reply(c.command, c.payload), c.reply) << c.command << ' ' << c.payload;

  // Another key beside the one the command reads changes nothing.
  EXPECT_EQ(reply("uninstall_game", R"({"other":1,"gameId":"g"})"),
            "error: Could not locate any installed version of game ID g in the database");
}

TEST_F(Dispatcher, ABytesPayloadFailsOnTheFirstKey) {
  const auto bytes = [&](const char* command) {
    return call(app.handle, {.command = command, .raw_bytes = true}).reply;
  };
  // download_game needs several keys, yet the error names only the first: no key can be read from
  // a bytes payload, so checking stops there.
  EXPECT_EQ(
      bytes("download_game"),
      "error: invalid args `gameId` for command `download_game`: command download_game expected a value for "
      "key gameId but the IPC call used a bytes payload");
  EXPECT_EQ(bytes("fetch_state"), reply("fetch_state"));
}

TEST_F(Dispatcher, MainCommandsReplyBeforeReturningAndTasksLater) {
  const InvokeOutcome main = call(app.handle, {.command = "fetch_state"});
  EXPECT_TRUE(main.before_return);
  EXPECT_EQ(main.replies, 1);

  fakes::serve_library(server, {});
  const InvokeOutcome task = call(app.handle, {.command = "fetch_library"});
  EXPECT_FALSE(task.before_return);
  EXPECT_EQ(task.reply, R"({"library":[],"collections":[],"other":[],"missing":[]})");
  EXPECT_EQ(task.replies, 1);
}

// Nor may one that walks folders, asks the credential store or waits for a game's end keep the window's
// thread.
TEST_F(Dispatcher, ACommandThatMayWaitLongReturnsBeforeItsAnswer) {
  const auto store = std::make_shared<fakes::MemoryCredentialStore>();
  edition::contacts::inject_credential_store(store);
  // A token under the signed-in user's id gives sign_out something to delete, which the last check
  // of the test looks for.
  store->put(std::string(edition::contacts::kContactsService), "u1", "token");
  ::process::install_process_manager(app.handle, {.log_output_dir = data_root / "logs"});
  const std::string games = (sandbox / "games").string();
  const struct {
    const char* command;
    std::string payload;
    const char* reply;
  } cases[] = {
      {"add_download_dir", R"({"newDir":")" + games + R"(","allowNonEmpty":false})", "null"},
      {"kill_game", R"({"gameId":"g"})", "error: Game ID not running"},
      {"sign_out", "{}", "null"},
  };
  for (const auto& c : cases) {
    const InvokeOutcome outcome = call(app.handle, {.command = c.command, .payload = c.payload});
    EXPECT_FALSE(outcome.before_return) << c.command;
    EXPECT_EQ(outcome.reply, c.reply) << c.command;
  }
  EXPECT_EQ(database::interface::borrow_data()->applications.installDirs.back(), games);
  EXPECT_THAT(store->entries(), IsEmpty());
}

// The window's thread delivers the calls: a command that waits on the server must give it back first.
TEST_F(Dispatcher, ACommandThatWaitsOnTheServerReturnsBeforeItsAnswer) {
  // The server's handlers wait on this gate, each through a copy of the shared future, so no
  // request is answered until set_value() below.
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  for (const char* method : {"GET", "POST"}) {
    server.on(method, "/*", [gate](const fakes::Request&) {
      gate.wait();
      return fakes::Reply{503};
    });
  }
  struct Pending {
    std::future<void> returned;
    std::future<std::string> reply;
  };
  std::vector<std::pair<const char*, Pending>> pending;
  for (const char* command :
       {"fetch_library", "auth_initiate", "auth_initiate_code", "fetch_pellum_object"}) {
    // Shared, since the responder may run long after this pass of the loop has ended.
    auto replied = std::make_shared<std::promise<std::string>>();
    Pending calls{.reply = replied->get_future()};
    // Called from a thread of its own, so a command that blocks shows up as a timeout below
    // instead of hanging the test here. The command name is captured by value because the loop
    // variable changes.
    calls.returned = std::async(std::launch::async, [&, command, replied] {
      app.handle.handle_invoke({.command = command, .payload = R"({"path":"icon"})"},
                               framework::InvokeResponder([replied](InvokeReply reply) {
                                 replied->set_value(reply ? *reply : reply.error());
                               }));
    });
    pending.emplace_back(command, std::move(calls));
  }
  // These are EXPECT, not ASSERT: leaving the test before the gate opens would destroy futures
  // from std::async, whose destructors wait for calls that might still be held.
  for (auto& [command, calls] : pending)
    EXPECT_EQ(calls.returned.wait_for(10s), std::future_status::ready) << command << " held the caller";
  for (auto& [command, calls] : pending)
    EXPECT_NE(calls.reply.wait_for(0s), std::future_status::ready) << command << " answered unasked";
  open.set_value();
  for (auto& [command, calls] : pending)
    EXPECT_EQ(calls.reply.wait_for(30s), std::future_status::ready) << command << " never answered";
}

// The library page fetches every game in turn, on the window's thread: even a fetch that changes nothing
// reads its cached record, so each one returns first and replies from the blocking pool.
TEST_F(Dispatcher, AGameFetchLeavesTheCallingThreadBeforeItReadsTheCache) {
  using database::interface::borrow_data_mut;
  const games::Game g = fakes::sample_game("g");
  fakes::serve_library(server, {g});
  const InvokeCall fetch{.command = "fetch_game", .payload = R"({"gameId":"g"})"};
  const std::string answer =
      R"({"game":)" + common::json::write(g) + R"(,"status":[{"type":"Remote"},null],"version":null})";
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool asks_server;
  } cases[] = {
      {"known and cached", [] {}, false},
      {"offline", [] { borrow_data_mut()->settings.forceOffline = true; }, false},
      {"not cached",
       [&] { std::filesystem::remove(remote::cache::cache_file_path(data_root / "cache", "game/g")); }, true},
      {"without a stored status", [] { borrow_data_mut()->applications.gameStatuses.clear(); }, false},
  };
  for (const auto& c : cases) {
    // The offline case leaves the setting on, and it must be off again for the refresh to refill
    // the cache and the statuses that other cases removed.
    borrow_data_mut()->settings.forceOffline = false;
    reply("fetch_library", R"({"hardRefresh":true})");
    // Forgets the refresh's own requests, so the check below counts only those of fetch_game.
    server.forget_requests();
    c.arrange();
    const InvokeOutcome outcome = call(app.handle, fetch);
    EXPECT_FALSE(outcome.before_return) << c.name;
    EXPECT_EQ(outcome.reply, answer) << c.name;
    EXPECT_EQ(!server.requests().empty(), c.asks_server) << c.name;
    // Even when the stored status was cleared, the fetch puts one back; the reply alone would not
    // show it, since it reads Remote either way.
    EXPECT_TRUE(database::interface::borrow_data()->applications.gameStatuses.contains("g")) << c.name;
  }
}

TEST_F(Dispatcher, ATaskThatDiesStillRepliesOnce) {
  fatal_errors_expected = true;
  // No download manager was ever set up.
  const InvokeOutcome outcome = call(app.handle, {.command = "pause_downloads"});
  // This text is itself a reply that the caller receives when the task ends without giving one, as
  // the count of one shows.
  EXPECT_EQ(outcome.reply, "error: no reply");
  EXPECT_EQ(outcome.replies, 1);
}

TEST_F(Dispatcher, StateCommandsNeedTheManagedState) {
  // Built without the fixture's set-up, so no state has been handed to manage().
  const AppHandle bare = app_builder().build(nullptr);
  EXPECT_EQ(
      call(bare, {.command = "fetch_library"}).reply,
      "error: state not managed for field `state` on command `fetch_library`. You must call `.manage()` "
      "before using this command");
}

}  // namespace
}  // namespace pellum_app_lib::dispatcher
