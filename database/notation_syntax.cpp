/*
 * Measures how far a text runs as an identifier, and decides by that measure how a name is
 * written. A name is plain when the plain run covers it to the end and it is not reserved; failing
 * that, it takes "r#" if the wider raw run covers it. What fits neither is refused in output and
 * quoted in messages.
 */
#include "database/notation_syntax.h"

#include <fmt/core.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "common/text.h"

namespace database::notation {
namespace {

// These pass the character test, so they need this list to come out as r#None rather than as a
// value.
constexpr std::string_view kReserved[] = {"true",   "false",  "Some", "None",   "inf",
                                          "inff32", "inff64", "NaN",  "NaNf32", "NaNf64"};

bool has_property(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property);
}

template <bool kRaw>
std::size_t run_size(std::string_view text) {
  std::size_t size = 0;
  while (size < text.size()) {
    const char c = text[size];
    if (common::is_ascii_alphanumeric(c) || c == '_' || (kRaw && (c == '.' || c == '+' || c == '-'))) {
      ++size;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) break;
    const auto wide = common::first_code_point(text.substr(size));
    // A malformed sequence ends the run like a foreign character, so the caller sees a short size,
    // not an error.
    if (!wide || !has_property(wide->value, UCHAR_XID_CONTINUE)) break;
    size += wide->size;
  }
  return size;
}

bool is_plain(std::string_view name) {
  return !name.empty() && plain_identifier_size(name) == name.size() &&
         std::ranges::count(kReserved, name) == 0;
}

bool is_raw(std::string_view name) { return !name.empty() && raw_identifier_size(name) == name.size(); }

}  // namespace

std::size_t plain_identifier_size(std::string_view text) {
  if (text.empty()) return 0;
  // Only the first character meets the stricter set: "4a" measures 0, "a4" measures 2.
  if (!common::is_ascii_letter(text.front()) && text.front() != '_') {
    const auto first = common::first_code_point(text);
    if (!first || !has_property(first->value, UCHAR_XID_START)) return 0;
  }
  return run_size<false>(text);
}

std::size_t raw_identifier_size(std::string_view text) { return run_size<true>(text); }

void append_identifier(std::string& out, std::string_view name) {
  if (!is_plain(name)) {
    if (!is_raw(name)) throw Failure{"Invalid identifier " + common::debug_quoted(name)};
    out += "r#";
  }
  out += name;
}

std::string show_identifier(std::string_view name) {
  if (!is_raw(name)) return common::debug_quoted(name) + "_[invalid identifier]";
  return fmt::format("`{}{}`", is_plain(name) ? "" : "r#", name);
}

}  // namespace database::notation
