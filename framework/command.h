#pragma once

#include <fmt/core.h>

#include <boost/json/value.hpp>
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

// An argument as read: its value, or the error to reply with.
template <class T>
using Argument = std::expected<T, std::string>;

// The webview that made the call, for a command that serves only some.
struct Webview {
  std::string label;
};

struct Arguments {
  std::string_view command;
  std::string_view json;

  std::string missing(std::string_view key) const {
    return invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
  }

  // Only an optional argument may be absent.
  template <class T>
  Argument<T> read(std::string_view key) const {
    auto value = common::json::read_member<T>(json, key);
    if (value && (*value || common::schema::Optional<T>)) return value->value_or(T{});
    return std::unexpected(value ? missing(key) : invalid_args(key, command, value.error()));
  }

  // Any JSON value, as it came; a payload that is no JSON object has no key at all.
  Argument<boost::json::value> read_value(std::string_view key) const;
};

}  // namespace framework
