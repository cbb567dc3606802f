/*
 * Validates, decodes, escapes and shortens text held as bytes, mostly UTF-8, with ICU supplying
 * character properties and charset conversion. One code-point decoder underlies both validation
 * and escaping, which first pass over plain ASCII and decode only what stops them. JSON strings
 * get a scan of their own that needs no decoding. The functions keep no state between calls.
 */
#include "common/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "common/owned.h"

namespace common {
namespace {

// A combining mark such as U+0301 would join the character before it, and a no-break space would
// look like a plain one, so both are refused, as are controls and unassigned code points.
bool prints_on_its_own(char32_t code_point) {
  const auto c = static_cast<UChar32>(code_point);
  return c == ' ' ||
         !((U_GET_GC_MASK(c) & (U_GC_C_MASK | U_GC_Z_MASK)) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND));
}

// A byte outside ASCII has its top bit set, which one mask tests for a whole word. A step that
// finds one does not advance, so the finer loops after it reach the exact byte.
std::size_t ascii_prefix(std::string_view bytes) {
  const auto word_at = [&bytes](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return word;
  };
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t size = 0;
  // Four words a step keep several loads in flight on long texts.
  for (; size + 32 <= bytes.size(); size += 32) {
    if ((word_at(size) | word_at(size + 8) | word_at(size + 16) | word_at(size + 24)) & kHighBits) break;
  }
  for (; size + 8 <= bytes.size(); size += 8) {
    if (word_at(size) & kHighBits) break;
  }
  while (size < bytes.size() && static_cast<unsigned char>(bytes[size]) < 0x80) ++size;
  return size;
}

}  // namespace

std::optional<CodePoint> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t size = 0;
  UChar32 value = 0;
  // Malformed bytes give a negative value, and the result is then empty, as it is for empty text.
  U8_NEXT(bytes, size, text.size(), value);
  if (value < 0) return std::nullopt;
  return CodePoint{static_cast<char32_t>(value), size};
}

// The macro checks nothing: the caller must pass a valid code point.
void append_utf8(std::string& out, char32_t code_point) {
  char bytes[U8_MAX_LENGTH];
  std::size_t size = 0;
  U8_APPEND_UNSAFE(bytes, size, code_point);
  out.append(bytes, size);
}

std::optional<std::size_t> find_invalid_utf8(std::string_view bytes) {
  for (std::size_t at = 0;;) {
    at += ascii_prefix(bytes.substr(at));
    if (at == bytes.size()) return std::nullopt;
    const auto character = first_code_point(bytes.substr(at));
    if (!character) return at;
    at += character->size;
  }
}

PlainRun json_plain_run(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  // Whether a byte of `word` is below `bound`, for bounds up to 0x80.
  const auto has_below = [](std::uint64_t word, std::uint64_t bound) {
    // A byte of 0x1f less 0x20 borrows and sets its top bit, while 0x20 gives 0; the inverted word
    // drops bytes from 0x80 up. A borrow can also mark the next byte, but only when a lower one
    // was below the bound, so the yes or no holds.
    return (word - kOnes * bound) & ~word & kHighBits;
  };
  const auto is_plain = [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; };
  std::size_t size = 0;
  std::uint64_t seen = 0;
  // Eight bytes a step: strings in JSON run to kilobytes.
  for (std::uint64_t word; size + sizeof word <= text.size(); size += sizeof word) {
    std::memcpy(&word, text.data() + size, sizeof word);
    // The XOR turns a quote or a backslash into 0, the only byte below 1. The byte loop then walks
    // to the exact place.
    if (has_below(word, 0x20) | has_below(word ^ kOnes * '"', 1) | has_below(word ^ kOnes * '\\', 1)) break;
    seen |= word;
  }
  for (; size < text.size() && is_plain(text[size]); ++size) seen |= static_cast<unsigned char>(text[size]);
  return {size, (seen & kHighBits) == 0};
}

std::string to_utf8_lossy(std::string_view bytes, const std::string& charset) {
  if (charset == "utf-8" && is_utf8(bytes)) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  const Owned<UConverter, ucnv_close> converter(ucnv_open(charset.c_str(), &status));
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  // An unknown charset gives no converter, and the bytes are then taken as UTF-8, with malformed
  // ones replaced.
  const auto decoded = converter ? icu::UnicodeString(bytes.data(), size, converter.get(), status)
                                 : icu::UnicodeString::fromUTF8({bytes.data(), size});
  std::string text;
  decoded.toUTF8String(text);
  return text;
}

void append_escaped(std::string& out, std::string_view text, std::string_view quotes) {
  // Bytes from 0x80 up stop the run whether char is signed, and so below the space, or unsigned,
  // and so above the tilde.
  const auto needs_a_look = [](char c) { return c < ' ' || c > '~' || c == '\\' || c == '"' || c == '\''; };
  for (;;) {
    const std::size_t plain = std::ranges::find_if(text, needs_a_look) - text.begin();
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) return;

    // A malformed byte becomes U+FFFD and uses up one byte, so the loop moves on.
    const auto [value, size] = first_code_point(text).value_or(CodePoint{U'\uFFFD', 1});
    switch (value) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (value == '\\' || quotes.contains(text.front())) out += '\\';
        if (prints_on_its_own(value)) {
          append_utf8(out, value);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(value));
        }
    }
    text.remove_prefix(size);
  }
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, "\"");
  return out += '"';
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::optional<unsigned> hex_digit_value(char digit) {
  if (is_ascii_digit(digit)) return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return std::nullopt;
}

// Reads only the first two characters and ignores the rest: "3f" gives 3 * 16 + 15 = 63.
std::optional<std::uint8_t> hex_byte_value(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const auto high = hex_digit_value(text[0]);
  const auto low = hex_digit_value(text[1]);
  if (!high || !low) return std::nullopt;
  return *high << 4 | *low;
}

std::string to_ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  return lower;
}

std::string hex_escape(std::string_view text, std::string_view kept, char mark) {
  std::string out;
  for (const char c : text) {
    if (is_ascii_alphanumeric(c) || kept.contains(c)) {
      out += c;
    } else {
      // Without the cast a negative char would print with a minus sign. Escaping goes by bytes, so
      // é becomes two escapes, C3 and A9.
      out += fmt::format("{}{:02X}", mark, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string cut_quote(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Backs off to the start of a character: for "aé" and a limit of 2, byte 2 is the second half of
  // é, so only "a" is kept.
  std::size_t end = limit;
  while (end > 0 && is_utf8_continuation(text[end])) --end;
  return fmt::format("{}... ({} bytes in all)", text.substr(0, end), text.size());
}

}  // namespace common
