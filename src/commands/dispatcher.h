#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

// What a command reads from the payload and what its reply holds; the UI's typed calls are generated from it.
struct Signature {
  // The keys the command reads from the payload, in order, separated by blanks.
  std::string_view keys;
  // The type of each key's value, in the same order.
  std::span<const common::schema::Type* const> arguments;
  const common::schema::Type* reply = nullptr;
};

// A signature that still knows its types, so that a row can hand its code the values it reads.
template <class R, class... Arguments>
struct Gives : Signature {};

template <class... Arguments>
struct Takes {
  std::string_view keys;

  // The same keys, and the reply of a command whose reply is written as an R.
  template <class R>
  consteval Gives<R, Arguments...> gives() const {
    return {{keys, common::schema::kTypes<Arguments...>, &common::schema::kType<R>}};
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
consteval Takes<Arguments...> takes(std::string_view keys) {
  if (count_keys(keys) != sizeof...(Arguments)) throw "each key needs the type of its value";
  return {keys};
}

// A command that reads no key.
template <class R>
consteval Gives<R> gives() {
  return takes<>("").gives<R>();
}

// The value that a command's code is given for an argument that its row reads as a T.
template <class T>
struct GivenAs {
  using type = T;
};
// Members to merge come as the JSON value that the UI sent.
template <class T>
struct GivenAs<common::schema::Partial<T>> {
  using type = boost::json::value;
};
template <class T>
using Given = typename GivenAs<T>::type;

// The parameters of a command's code after the application, for each shape that code may have.
template <class Code>
struct CodeOf {};
// Main and OffLoop: replies before it returns.
template <class... Parameters>
struct CodeOf<Reply (*)(const AppHandle&, Parameters...)> {
  using Values = std::tuple<Parameters...>;
  static constexpr bool main = true;
};
// Task.
template <class... Parameters>
struct CodeOf<Async<Reply> (*)(AppHandle, Parameters...)> {
  using Values = std::tuple<Parameters...>;
  static constexpr bool main = false;
};
// A task that is told which webview called, and that may refuse before the arguments count: it gets each
// argument as read, value or failure.
template <class... Parameters>
struct CodeOf<Async<Reply> (*)(AppHandle, framework::Webview, framework::Argument<Parameters>...)> {
  using Values = std::tuple<Parameters...>;
  static constexpr bool main = false;
  static constexpr bool webview = true;
};

// The code takes, after the application, the values of its row's keys in the row's order, each as the type
// that the row reads it as: a row whose keys or types differ from its code's does not build.
template <auto code, class... Arguments>
concept CodeTakes = std::is_same_v<typename CodeOf<decltype(code)>::Values, std::tuple<Given<Arguments>...>>;

// A row's code, named as a template argument so that the row can call it typed.
template <auto code>
struct Run {};
template <auto code>
inline constexpr Run<code> run{};

struct Command {
  template <auto code, class R, class... Arguments>
  requires CodeTakes<code, Arguments...>
  constexpr Command(std::string_view name, Runs runs, Run<code>, Gives<R, Arguments...> signature,
                    Context context = Context::None);

  std::string_view name;
  Runs runs;
  Signature signature;
  Context context = Context::None;

  constexpr bool is_main() const { return std::holds_alternative<MainCode>(code_); }

  // The arguments are read as the row says, in its order; the first that fails is the reply.
  Reply run_main(const AppHandle& app, std::string_view payload) const;
  Async<Reply> run_task(AppHandle app, framework::InvokeCall call) const;

 private:
  using MainCode = Reply (*)(const AppHandle& app, const Command& row, std::string_view payload);
  using TaskCode = Async<Reply> (*)(AppHandle app, const Command& row, framework::InvokeCall call);

  std::variant<MainCode, TaskCode> code_;
};

namespace rows {

// The key at `index` among blank-separated keys.
constexpr std::string_view key_at(std::string_view keys, std::size_t index) {
  for (; index > 0; --index) keys.remove_prefix(keys.find(' ') + 1);
  return keys.substr(0, keys.find(' '));
}

template <class T>
framework::Argument<Given<T>> read(const Arguments& call, std::string_view key) {
  if constexpr (common::schema::kIsInstance<T, common::schema::Partial>) {
    return call.read_value(key);
  } else {
    return call.read<T>(key);
  }
}

// Every key's value, or its failure, in the row's order.
template <class... Arguments, std::size_t... Index>
std::tuple<framework::Argument<Given<Arguments>>...> read_each(const Command& row, std::string_view payload,
                                                               std::index_sequence<Index...>) {
  [[maybe_unused]] const framework::Arguments call{row.name, payload};
  return std::tuple<framework::Argument<Given<Arguments>>...>{
      read<Arguments>(call, key_at(row.signature.keys, Index))...};
}

// Every key's value, or the first failure in the row's order.
template <class... Arguments>
framework::Argument<std::tuple<Given<Arguments>...>> read_all(const Command& row, std::string_view payload) {
  auto each = read_each<Arguments...>(row, payload, std::index_sequence_for<Arguments...>());
  std::string* failure = nullptr;
  const auto note = [&](auto& value) {
    if (!failure && !value) failure = &value.error();
  };
  std::apply([&](auto&... values) { (note(values), ...); }, each);
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&... values) { return std::tuple<Given<Arguments>...>(std::move(*values)...); },
                    each);
}

template <auto code, class... Arguments>
Reply run_main(const AppHandle& app, const Command& row, std::string_view payload) {
  auto values = read_all<Arguments...>(row, payload);
  if (!values) return std::unexpected(std::move(values.error()));
  return std::apply([&](auto&... value) { return code(app, std::move(value)...); }, *values);
}

template <auto code, class... Arguments>
Async<Reply> run_task(AppHandle app, const Command& row, framework::InvokeCall call) {
  if constexpr (requires { CodeOf<decltype(code)>::webview; }) {
    auto values = read_each<Arguments...>(row, call.payload, std::index_sequence_for<Arguments...>());
    Async<Reply> running = std::apply(
        [&](auto&... value) {
          return code(std::move(app), framework::Webview{std::move(call.webview_label)}, std::move(value)...);
        },
        values);
    co_return co_await std::move(running);
  } else {
    auto values = read_all<Arguments...>(row, call.payload);
    if (!values) co_return std::unexpected(std::move(values.error()));
    Async<Reply> running =
        std::apply([&](auto&... value) { return code(std::move(app), std::move(value)...); }, *values);
    co_return co_await std::move(running);
  }
}

}  // namespace rows

template <auto code, class R, class... Arguments>
requires CodeTakes<code, Arguments...>
constexpr Command::Command(std::string_view name, Runs runs, Run<code>, Gives<R, Arguments...> signature,
                           Context context)
    : name(name),
      runs(runs),
      signature(signature),
      context(context),
      // Made in place: clang takes no change of a variant's alternative as a constant expression.
      code_([] {
        if constexpr (CodeOf<decltype(code)>::main) {
          return std::variant<MainCode, TaskCode>(std::in_place_index<0>,
                                                  &rows::run_main<code, Arguments...>);
        } else {
          return std::variant<MainCode, TaskCode>(std::in_place_index<1>,
                                                  &rows::run_task<code, Arguments...>);
        }
      }()) {}

// Every command the UI can call.
std::span<const Command> commands();

// The framework's dispatcher: false, without a reply, for a name that is not in the table.
bool invoke_handler(const AppHandle& app, framework::InvokeCall& call, framework::InvokeResponder& responder);

// The AppState as compact JSON, itself written as a JSON string.
Reply fetch_state(const AppHandle& app);

}  // namespace pellum_app_lib::dispatcher
