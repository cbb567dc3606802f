#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

// The fakes read requests and write answers with Boost.JSON and key names of their own, never with the
// client's records, so that a key the client names wrongly shows.
namespace fakes {

// The body as a JSON object; nothing when it is not one.
inline std::optional<boost::json::object> json_object(std::string_view body) {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(body, error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

// The string member `key`; empty when there is none.
inline std::string text_member(const boost::json::value& body, std::string_view key) {
  const boost::json::value* value = body.is_object() ? body.get_object().if_contains(key) : nullptr;
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace fakes
