#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/schema_view.h"
#include "framework/invoke.h"
#include "src/commands/command.h"

// Routes each command call of the UI to its code, through one table of every command.
namespace pellum_app_lib::dispatcher {

enum class Runs : std::uint8_t {
  // On the thread that delivers the call, replying before the dispatcher returns.
  Main,
  // A main command that waits on the network, the credential store, a walk of folders or a game's end: it
  // runs on the blocking pool, so the window never waits for it.
  OffLoop,
  // On the runtime's workers; the dispatcher returns at once.
  Task,
};

// Context that the framework supplies beside the payload.
enum class Context : std::uint8_t { None, State };

using MainCommand = Reply (*)(const AppHandle& app, std::string_view arguments);
using TaskCommand = Async<Reply> (*)(AppHandle app, std::string arguments);
// Also given the label of the webview that made the call.
using WebviewCommand = Async<Reply> (*)(AppHandle app, std::string arguments, std::string webview_label);

// Any command's code, as the table holds it.
class Handler {
 public:
  constexpr Handler(MainCommand command) : command_(command) {}
  constexpr Handler(TaskCommand command) : command_(command) {}
  constexpr Handler(WebviewCommand command) : command_(command) {}

  constexpr bool is_main() const { return std::holds_alternative<MainCommand>(command_); }

  Reply run_main(const AppHandle& app, std::string_view arguments) const;
  Async<Reply> run_task(AppHandle app, framework::InvokeCall call) const;

 private:
  std::variant<MainCommand, TaskCommand, WebviewCommand> command_;
};

// What a command reads from the payload and what its reply holds; the UI's typed calls are generated from it.
struct Signature {
  // The keys the command reads from the payload, in order, separated by blanks.
  std::string_view keys;
  // The type of each key's value, in the same order.
  std::span<const common::schema::Type* const> arguments;
  const common::schema::Type* reply = nullptr;
  // Set with the reply: the table checks this flag, since comparing an object's address with null is not a
  // constant expression under the sanitizers' null checks.
  bool has_reply = false;

  // The same keys, and the reply of a command whose reply is written as an R.
  template <class R>
  consteval Signature gives() const {
    return {keys, arguments, &common::schema::kType<R>, true};
  }
};

consteval std::size_t count_keys(std::string_view keys) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < keys.size(); ++at)
    count += keys[at] != ' ' && (at == 0 || keys[at - 1] == ' ');
  return count;
}

// The keys that the command reads, each value read as the type in the same place.
template <class... Arguments>
consteval Signature takes(std::string_view keys) {
  if (count_keys(keys) != sizeof...(Arguments)) throw "each key needs the type of its value";
  return {keys, common::schema::kTypes<Arguments...>};
}

// A command that reads no key.
template <class R>
consteval Signature gives() {
  return takes<>("").gives<R>();
}

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
  Signature signature;
  Context context = Context::None;
};

// Every command the UI can call.
std::span<const Command> commands();

// The framework's dispatcher: false, without a reply, for a name that is not in the table.
bool invoke_handler(const AppHandle& app, framework::InvokeCall& call, framework::InvokeResponder& responder);

// The AppState as compact JSON, itself written as a JSON string.
Reply fetch_state(const AppHandle& app, std::string_view arguments);

}  // namespace pellum_app_lib::dispatcher
