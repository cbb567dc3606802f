#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

struct CodePoint {
  char32_t value;
  std::size_t size;  // In bytes.
};

// The character at the start of `text`; nothing when the text is empty or not UTF-8 there.
std::optional<CodePoint> first_code_point(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);
// The offset of the first byte that is not part of a character.
std::optional<std::size_t> find_invalid_utf8(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return !find_invalid_utf8(bytes); }
constexpr bool is_utf8_continuation(char byte) { return (byte & 0xC0) == 0x80; }

// The run at the start of `text` with no double quote, backslash or control character: what a JSON string
// holds as it is.
struct PlainRun {
  std::size_t size;
  bool ascii;  // Then it needs no check that it is UTF-8.
};
PlainRun json_plain_run(std::string_view text);

// Converts to UTF-8, with U+FFFD for what does not decode. An unknown charset counts as UTF-8.
std::string to_utf8_lossy(std::string_view bytes, const std::string& charset = "utf-8");

// Appends UTF-8 `text` with backslash escapes for the backslash, the characters in `quotes` and everything
// that does not print on its own.
void append_escaped(std::string& out, std::string_view text, std::string_view quotes);
// The debug form of a text in log lines: escaped, between double quotes.
std::string debug_quoted(std::string_view text);

// At most `limit` bytes of `text`, cut between two characters and marked as cut, for messages that quote
// what came from outside.
std::string cut_quote(std::string_view text, std::size_t limit = 300);

std::string to_hex(std::span<const std::uint8_t> bytes);
std::optional<unsigned> hex_digit_value(char digit);
// The byte that the two hexadecimal digits at the start of `text` stand for.
std::optional<std::uint8_t> hex_byte_value(std::string_view text);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }
std::string to_ascii_lower(std::string_view text);

// Writes every byte but letters, digits and those in `kept` as `mark` and two upper-case hexadecimal digits.
std::string hex_escape(std::string_view text, std::string_view kept, char mark = '%');

}  // namespace common
