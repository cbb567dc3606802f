#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

// Small pieces of text and JSON handling shared by the edition's account and contacts code.
namespace edition::contacts {

// Without leading and trailing characters of Unicode's White_Space property (U+3000 and U+00A0 among them).
std::string_view trim_white_space(std::string_view text);

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// Compact JSON with the object's keys in ascending byte order.
std::string write_sorted(const boost::json::object& object);

// Nothing for a missing body or one that is not JSON.
std::optional<boost::json::value> parse_json(const std::optional<std::string>& body);

// Whether the member is the JSON integer 200 (not "200", not 200.0).
bool is_status_200(const boost::json::value& answer);

// The member, or nothing when `value` is no object or has no such member.
const boost::json::value* member(const boost::json::value& value, std::string_view key);

}  // namespace edition::contacts
