/*
 * Searches and edits header lists by name, and checks names and values against the characters
 * allowed in them.
 */
#include "common/headers.h"

#include <algorithm>

#include "common/text.h"

namespace common {
namespace {

// Lowers the wanted name once and keeps it in the predicate, which therefore does not depend on
// the caller's view.
auto named(std::string_view name) {
  return
      [lower = to_ascii_lower(name)](const Header& header) { return to_ascii_lower(header.first) == lower; };
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  const auto found = std::ranges::find_if(headers, named(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

void remove_header(Headers& headers, std::string_view name) { std::erase_if(headers, named(name)); }

bool is_http_token(std::string_view text) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !text.empty() &&
         std::ranges::all_of(text, [&](char c) { return is_ascii_alphanumeric(c) || kMarks.contains(c); });
}

bool is_header_value(std::string_view value) {
  // As unsigned char, bytes from 0x80 up pass; a signed char would make them negative. An empty
  // value passes too.
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

}  // namespace common
