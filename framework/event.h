#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json_writer.h"
#include "common/schema_view.h"
#include "common/text.h"
#include "framework/app.h"

// Events declared in a table: each row names an event (or the pattern of a family of names) and the type of
// its payload. Code emits through the table by name, so an event that no row names, or a payload of another
// type, does not compile; the UI's types are written from the same rows.
namespace framework::events {

// A name given as a template argument.
template <std::size_t N>
struct Name {
  char text[N]{};
  consteval Name(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

consteval bool is_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, is_event_name_char);
}

// One event of a fixed name.
template <Name N, class P>
struct Event {
  static_assert(is_event_name(N.view()), "an event name holds ASCII letters, digits and the marks only");
  using Payload = P;
  static constexpr std::string_view name = N.view();
  static constexpr std::string_view placeholder = {};
};

// Events named by a prefix and an id ("update_game/<game id>"), one for each id. The id is escaped as event
// names need it: each byte other than a letter, a digit or a mark but ":" becomes ":" and two upper-case
// hexadecimal digits, ":" itself included, so that two ids never share a name.
template <Name Prefix, Name Placeholder, class P>
struct Pattern {
  static_assert(is_event_name(Prefix.view()), "an event name holds ASCII letters, digits and the marks only");
  using Payload = P;
  static constexpr std::string_view name = Prefix.view();
  static constexpr std::string_view placeholder = Placeholder.view();
};

// The marks of event names that an id keeps as they are: all of them but ":", which begins an escape.
inline constexpr std::string_view kKeptInIds = "-/_";
static_assert(kKeptInIds.size() + 1 == kEventNameMarks.size());

inline std::string name_with_id(std::string_view prefix, std::string_view id) {
  return std::string(prefix) + common::hex_escape(id, kKeptInIds, ':');
}

// A row as the writer of the UI's types reads it.
struct Row {
  std::string_view name;
  // Empty for an event of a fixed name; otherwise what the id stands for, and `name` is the prefix.
  std::string_view placeholder;
  const common::schema::Type* payload;
};

template <class... Rows>
class Table {
 public:
  static constexpr std::array<std::string_view, sizeof...(Rows)> kNames = {Rows::name...};

  static consteval bool unique() {
    for (std::size_t i = 0; i < kNames.size(); ++i)
      for (std::size_t j = i + 1; j < kNames.size(); ++j)
        if (kNames[i] == kNames[j]) return false;
    return true;
  }
  static_assert(unique(), "two rows name one event");

  template <Name N>
  static consteval std::size_t index() {
    for (std::size_t i = 0; i < kNames.size(); ++i)
      if (kNames[i] == N.view()) return i;
    return kNames.size();
  }

  template <Name N>
  static consteval bool listed() {
    return index<N>() < kNames.size();
  }

  template <Name N>
  using RowOf = std::tuple_element_t<index<N>(), std::tuple<Rows...>>;

  template <Name N>
  requires(listed<N>()) using PayloadOf = typename RowOf<N>::Payload;

  static constexpr std::array<Row, sizeof...(Rows)> kRows = {
      Row{Rows::name, Rows::placeholder, &common::schema::kType<typename Rows::Payload>}...};

  // To every webview and every native listener.
  template <Name N>
  requires(listed<N>() && RowOf<N>::placeholder.empty())
      [[nodiscard]] static std::expected<void, std::string> emit(const AppHandle& app,
                                                                 const PayloadOf<N>& payload) {
    return app.emit(std::string(N.view()), common::json::write(payload));
  }
  // The event of `id` in a family.
  template <Name N>
  requires(listed<N>() && !RowOf<N>::placeholder.empty())
      [[nodiscard]] static std::expected<void, std::string> emit(const AppHandle& app, std::string_view id,
                                                                 const PayloadOf<N>& payload) {
    return app.emit(name_with_id(N.view(), id), common::json::write(payload));
  }

  // The same, for events whose loss is a fatal error.
  template <Name N>
  requires(listed<N>() &&
           RowOf<N>::placeholder.empty()) static void emit_or_fatal(const AppHandle& app,
                                                                    const PayloadOf<N>& payload) {
    app.emit_or_fatal(std::string(N.view()), common::json::write(payload));
  }
  template <Name N>
  requires(listed<N>() && !RowOf<N>::placeholder.empty()) static void emit_or_fatal(
      const AppHandle& app, std::string_view id, const PayloadOf<N>& payload) {
    app.emit_or_fatal(name_with_id(N.view(), id), common::json::write(payload));
  }
};

// The framework's own events.
using Own = Table<
    // The links that the system passed to a later start of the program.
    Event<"deep-link://new-url", std::vector<std::string>>>;

}  // namespace framework::events
