/*
 * Appends strings and numbers as JSON text to the end of a caller's buffer, leaving what is
 * already there untouched.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>

#include "common/text.h"

namespace common::json::detail {
namespace {

template <class Number>
void append_number(std::string& out, Number value) {
  // Large enough for the longest result, 24 characters for a double and 20 for a 64-bit integer,
  // so the error code needs no check. For a double, to_chars picks the shortest digits that read
  // back as the same value.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '"';
  for (;;) {
    // Copies up to the next character that needs an escape, or to the end of the text.
    const std::size_t plain = json_plain_run(text).size;
    out.append(text.substr(0, plain));
    if (plain == text.size()) break;
    const auto c = static_cast<unsigned char>(text[plain]);
    // Shared by all cases below, which add only what follows the backslash.
    out += '\\';
    switch (c) {
      case '"':
      case '\\': out += static_cast<char>(c); break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    text.remove_prefix(plain + 1);
  }
  out += '"';
}

void append_double(std::string& out, double value) {
  // As JavaScript writes them; JSON has no form for the others.
  if (!std::isfinite(value)) {
    out += "null";
  } else {
    append_number(out, value);
  }
}

void append_signed(std::string& out, std::int64_t value) { append_number(out, value); }

void append_unsigned(std::string& out, std::uint64_t value) { append_number(out, value); }

}  // namespace common::json::detail
