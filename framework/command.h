#pragma once

#include <fmt/core.h>

#include <expected>
#include <string>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "framework/invoke.h"

// A command of the UI takes the application and the call's JSON object of arguments, and gives a Reply.
namespace framework {

// The reply as JSON, or the error as text.
using Reply = InvokeReply;

template <class T, class E>
Reply reply_with(const std::expected<T, E>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else {
    return common::json::write(*outcome);
  }
}

// The text of every failure to read a command's argument.
inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

struct Arguments {
  std::string_view command;
  std::string_view json;

  // Only an optional argument may be absent.
  template <class T>
  std::expected<T, std::string> read(std::string_view key) const {
    auto value = common::json::read_member<T>(json, key);
    if (value && (*value || common::schema::Optional<T>)) return value->value_or(T{});
    const std::string reason =
        value ? fmt::format("command {} missing required key {}", command, key) : value.error();
    return std::unexpected(invalid_args(key, command, reason));
  }
};

}  // namespace framework
