/*
 * Parses JSON in one pass over the text, with `at_` as the only position. The templates in the
 * header choose what to read by the type of the target and call the token functions here, which
 * skip white space through peek before looking at a character. Errors leave by throwing Failure,
 * whose message takes its line and column from `at_`, so where a function stops before failing
 * decides what is reported. Strings come back as views that may point into the shared buffer
 * `unescaped_`, so a caller must finish with one before it reads another.
 */
#include "common/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace common::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_number(char c) { return c == '-' || is_ascii_digit(c); }

// Nothing for a fraction, an exponent or more than 64 bits, all of which count as floating point.
std::optional<std::uint64_t> integer_magnitude(std::string_view number) {
  // from_chars accepts no minus for an unsigned type; callers look at the sign themselves.
  if (number.starts_with('-')) number.remove_prefix(1);
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
  // Stopping early means a fraction or exponent: "1.5" parses as 1 and ends at the dot.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return magnitude;
}

std::string describe_number(std::string_view number) {
  return fmt::format("{} `{}`", integer_magnitude(number) ? "integer" : "floating point", number);
}

}  // namespace

void Reader::fail(std::string_view message) const {
  const std::string_view before = text_.substr(0, at_);
  // On the first line rfind gives npos, and adding 1 wraps it to 0. The column counts bytes, not
  // characters.
  const std::size_t line_start = before.rfind('\n') + 1;
  throw Failure{fmt::format("{} at line {} column {}", message, 1 + std::ranges::count(before, '\n'),
                            before.size() - line_start)};
}

void Reader::fail_at_next(std::string_view message) {
  // Counts the offending character into the column, without running past the end of the text.
  at_ = std::min(at_ + 1, text_.size());
  fail(message);
}

void Reader::fail_type(std::string_view expected) {
  const char next = peek();
  // Reading the scalar moves the position behind it, and a malformed one fails here with its own
  // message instead.
  const std::string found = next == '[' ? "sequence" : next == '{' ? "map" : read_scalar();
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

void Reader::fail_field(std::string_view what, std::string_view name) const {
  fail(fmt::format("{} field `{}`", what, name));
}

void Reader::fail_unknown_variant(std::string_view found, std::span<const std::string_view> variants) const {
  fail(fmt::format("unknown variant `{}`, expected one of `{}`", found, fmt::join(variants, "`, `")));
}

void Reader::fail_length(std::size_t length, std::string_view expected) const {
  fail(fmt::format("invalid length {}, expected {}", length, expected));
}

std::string Reader::array_expectation(std::size_t size) { return fmt::format("an array of length {}", size); }

std::string Reader::record_expectation(std::string_view name, std::size_t size) {
  return fmt::format("struct {} with {} element{}", name, size, size == 1 ? "" : "s");
}

char Reader::peek(std::string_view inside) {
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  if (at_ == text_.size()) fail(fmt::format("EOF while parsing {}", inside));
  return text_[at_];
}

bool Reader::take(char token) {
  if (peek() != token) return false;
  ++at_;
  return true;
}

void Reader::take_word(std::string_view word) {
  // Skips no white space between letters. What follows the word is left for the next token check,
  // so "nullx" fails there.
  for (const char letter : word) {
    if (at_ == text_.size()) fail("EOF while parsing a value");
    if (text_[at_++] != letter) fail("expected ident");
  }
}

bool Reader::take_null() {
  if (peek() != 'n') return false;
  take_word("null");
  return true;
}

void Reader::open(char token, std::string_view expected) {
  if (!take(token)) fail_type(expected);
}

// `first` allows a closer at once and asks for no comma. For [1,2] the first call stops at 1, the
// second takes the comma and the third takes the bracket and returns false.
bool Reader::next_member(char closer, bool first) {
  const char next = peek(closer == ']' ? "a list" : "an object");
  if (next == closer) {
    ++at_;
    return false;
  }
  if (first) return true;
  if (next != ',') fail_at_next(fmt::format("expected `,` or `{}`", closer));
  ++at_;
  if (peek() == closer) fail_at_next("trailing comma");
  return true;
}

void Reader::close_fixed_array() {
  // Passing false demands a comma or the closer. With two elements read from [1,2,3], the comma is
  // taken and the 3 is refused.
  if (next_member(']', false)) fail_at_next("trailing characters");
}

void Reader::read_colon() {
  if (peek("an object") != ':') fail_at_next("expected `:`");
  ++at_;
}

// Cannot use peek, which treats the end of the text as a failure.
void Reader::expect_end() {
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  if (at_ < text_.size()) fail_at_next("trailing characters");
}

std::string_view Reader::read_key() {
  if (peek("an object") != '"') fail_at_next("key must be a string");
  return read_string("a string");
}

// Without escapes the result is a view into the text itself; the first escape switches to
// collecting the pieces in `unescaped_`.
std::string_view Reader::read_string(std::string_view expected) {
  open('"', expected);
  unescaped_.clear();
  for (;;) {
    const std::string_view rest = text_.substr(at_);
    const PlainRun plain = json_plain_run(rest);
    const auto stop = rest.begin() + plain.size;
    const std::string_view run(rest.begin(), stop);
    at_ += run.size();
    if (stop == rest.end()) fail("EOF while parsing a string");
    ++at_;
    // Checking run by run is enough, because the characters that end a run are ASCII and never lie
    // inside a valid multibyte sequence.
    if (!plain.ascii && !is_utf8(run)) fail("invalid unicode code point");
    // Each escape adds at least one byte, so an empty buffer proves that there was none.
    if (*stop == '"') return unescaped_.empty() ? run : std::string_view(unescaped_.append(run));
    if (*stop != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    unescaped_.append(run);
    read_escape();
  }
}

void Reader::read_escape() {
  constexpr std::string_view kLetters = "\"\\/bfnrt";
  // Matches kLetters position by position; a change to one needs the same change in the other.
  constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
  if (at_ == text_.size()) fail("EOF while parsing a string");
  const char letter = text_[at_++];
  if (const std::size_t index = kLetters.find(letter); index != kLetters.npos) {
    unescaped_ += kMeanings[index];
    return;
  }
  if (letter != 'u') fail("invalid escape");

  char32_t value = read_hex4();
  // Joins a surrogate pair: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 is
  // U+1F600. If the second half is no low surrogate, `value` stays a high one and fails below.
  if ((value & 0xFC00) == 0xD800 && text_.substr(at_).starts_with("\\u")) {
    at_ += 2;
    const char32_t low = read_hex4();
    if ((low & 0xFC00) == 0xDC00) value = 0x10000 + ((value & 0x3FF) << 10 | (low & 0x3FF));
  }
  if (value >= 0xD800 && value <= 0xDFFF) fail("lone surrogate in hex escape");
  append_utf8(unescaped_, value);
}

char32_t Reader::read_hex4() {
  char32_t value = 0;
  for (int digit = 0; digit < 4; ++digit) {
    if (at_ == text_.size()) fail("EOF while parsing a string");
    const auto nibble = hex_digit_value(text_[at_++]);
    if (!nibble) fail("invalid escape");
    value = value << 4 | *nibble;
  }
  return value;
}

void Reader::read(bool& value) {
  const char next = peek();
  if (next != 't' && next != 'f') fail_type("a boolean");
  value = next == 't';
  take_word(value ? "true" : "false");
}

// Starts exactly at `at_`, so the caller must have called peek first.
std::string_view Reader::read_number() {
  const auto take_one_of = [this](std::string_view marks) {
    const bool found = at_ < text_.size() && marks.contains(text_[at_]);
    at_ += found;
    return found;
  };
  const auto take_digits = [this] {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_ascii_digit(text_[at_])) ++at_;
    if (at_ == start) fail_at_next("invalid number");
    return text_.substr(start, at_ - start);
  };

  const std::size_t start = at_;
  take_one_of("-");
  // Refuses 01 but takes 0 and 0.5.
  if (const auto whole = take_digits(); whole.size() > 1 && whole.front() == '0') fail("invalid number");
  if (take_one_of(".")) take_digits();
  if (take_one_of("eE")) {
    take_one_of("+-");
    take_digits();
  }
  return text_.substr(start, at_ - start);
}

// A negative value comes back in two's complement.
std::uint64_t Reader::read_integer(bool is_signed, int bits) {
  const auto expected = [&] { return fmt::format("{}{}", is_signed ? 'i' : 'u', bits); };
  if (!starts_number(peek())) fail_type(expected());
  const std::string_view number = read_number();
  const auto magnitude = integer_magnitude(number);
  if (!magnitude) fail(fmt::format("invalid type: {}, expected {}", describe_number(number), expected()));

  const bool negative = number.starts_with('-');
  // For 8 bits the shift is 57 when signed, giving 127, and 56 when unsigned, giving 255.
  const std::uint64_t max = UINT64_MAX >> (64 - bits + is_signed);
  // A negative number may reach one further, so -128 fits i8. For an unsigned type the limit 0
  // leaves only -0, which reads as 0.
  const std::uint64_t limit = !negative ? max : is_signed ? max + 1 : 0;
  if (*magnitude > limit) {
    fail(fmt::format("invalid value: {}, expected {}", describe_number(number), expected()));
  }
  // Unsigned wraparound is intended: -5 becomes 2^64 - 5, which the cast in the calling template
  // turns back into -5.
  return negative ? 0 - *magnitude : *magnitude;
}

// Takes a variant either as a plain string or as an object with that one key and the value null.
std::size_t Reader::read_variant(std::string_view name, std::span<const std::string_view> variants) {
  const bool wrapped = take('{');
  if (!wrapped && peek() != '"') fail_type(fmt::format("enum {}", name));
  const std::string_view found = read_key();
  const auto index = schema::index_of(variants, found);
  if (!index) fail_unknown_variant(found, variants);
  if (wrapped) {
    read_colon();
    if (!take_null()) fail_type("unit");
    if (!take('}')) fail_at_next("expected `}`");
  }
  return *index;
}

std::string Reader::read_scalar() {
  const char next = peek();
  if (next == '"') return "string " + debug_quoted(read_string("a string"));
  if (starts_number(next)) return describe_number(read_number());
  if (take_null()) return "null";
  if (next != 't' && next != 'f') fail_at_next("expected value");
  bool value = false;
  read(value);
  return fmt::format("boolean `{}`", value);
}

// No recursion: an unknown key may hold a value of any depth.
void Reader::skip_value() {
  // The stack of open arrays and objects, one closing character each, innermost last.
  std::string closers;
  do {
    const char next = peek();
    bool first = next == '[' || next == '{';
    if (first) {
      ++at_;
      closers += next == '[' ? ']' : '}';
    } else if (next == '"') {
      read_string("a string");
    } else {
      read_scalar();
    }
    // Closes all that ends here. After a pop `first` is false, as the container outside has just
    // had a member. In {"a":[1]} the bracket and the brace both go in this loop after the 1.
    for (; !closers.empty() && !next_member(closers.back(), first); first = false) closers.pop_back();
    // Another member of an object follows, so its key must be read before the next value. Keys are
    // checked as strings but not for repeats.
    if (closers.ends_with('}')) {
      read_key();
      read_colon();
    }
  } while (!closers.empty());
}

}  // namespace common::json
