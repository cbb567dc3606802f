#include "database/notation_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"

namespace database::notation {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kEndOfText = "Unexpected end of text";
constexpr std::string_view kWideSpaces[] = {"\u0085", "\u200E", "\u200F", "\u2028", "\u2029"};

struct IntegerType {
  std::string_view suffix;
  std::uint64_t max;
};
constexpr IntegerType kIntegerTypes[] = {
    {"i8", INT8_MAX},  {"i16", INT16_MAX},  {"i32", INT32_MAX},  {"i64", INT64_MAX},
    {"u8", UINT8_MAX}, {"u16", UINT16_MAX}, {"u32", UINT32_MAX}, {"u64", UINT64_MAX},
};

std::string position_text(std::string_view before) {
  const std::string_view line = before.substr(before.rfind('\n') + 1);
  const auto characters =
      std::ranges::count_if(line, [](char c) { return !common::is_utf8_continuation(c); });
  return fmt::format("{}:{}", 1 + std::ranges::count(before, '\n'), 1 + characters);
}

std::string show_character(std::string_view character) {
  std::string shown = "'";
  common::append_escaped(shown, character, "'");
  return shown += '\'';
}

std::string show_expected(std::span<const std::string_view> names) {
  std::vector<std::string> shown;
  for (const std::string_view name : names) shown.push_back(show_identifier(name));
  switch (shown.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("expected {} instead", shown[0]);
    case 2: return fmt::format("expected either {} or {} instead", shown[0], shown[1]);
    default:
      return fmt::format("expected one of {}, or {} instead", fmt::join(shown.begin(), shown.end() - 1, ", "),
                         shown.back());
  }
}

}  // namespace

void Reader::fail(std::string_view message) const {
  std::string span = position_text(text_.substr(0, step_start_));
  if (step_start_ != at_) span += '-' + position_text(text_.substr(0, at_));
  throw Failure{fmt::format("{}: {}", span, message)};
}

void Reader::fail_expecting(std::string_view message) const { fail(at_end() ? kEndOfText : message); }

void Reader::fail_on_character() const {
  fail_expecting("Unexpected char " + show_character(next_character()));
}

void Reader::fail_field(std::string_view what, std::string_view name, std::string_view type_name) const {
  fail(fmt::format("Unexpected {} field named {} in {}", what, show_identifier(name),
                   show_identifier(type_name)));
}

// Tokens and gaps

bool Reader::take_chars(std::string_view chars) {
  if (!rest().starts_with(chars)) return false;
  at_ += chars.size();
  return true;
}

std::string_view Reader::next_character() const {
  const auto character = common::first_code_point(rest());
  return rest().substr(0, character ? character->size : 1);
}

void Reader::skip_gap() {
  while (!at_end()) {
    const unsigned char next = text_[at_];
    if (next == ' ' || (next >= '\t' && next <= '\r')) {
      ++at_;
    } else if (next == '/') {
      step_start_ = at_++;
      if (take_chars("*")) {
        skip_block_comment();
      } else if (take_chars("/")) {
        at_ = std::min(text_.find('\n', at_), text_.size());
      } else {
        fail_on_character();
      }
    } else if (next < 0x80 || std::ranges::none_of(kWideSpaces, [this](auto s) { return take_chars(s); })) {
      break;
    }
  }
  step_start_ = at_;
}

void Reader::skip_block_comment() {
  for (std::size_t open = 1; open > 0;) {
    if (at_end()) fail("Unclosed block comment");
    if (take_chars("*/")) {
      --open;
    } else if (take_chars("/*")) {
      ++open;
    } else {
      ++at_;
    }
  }
}

bool Reader::take(char token) {
  if (at_end() || text_[at_] != token) return false;
  ++at_;
  skip_gap();
  return true;
}

bool Reader::take_word(std::string_view word) {
  if (!rest().starts_with(word) || plain_identifier_size(rest()) != word.size()) return false;
  at_ += word.size();
  skip_gap();
  return true;
}

void Reader::expect(char token, std::string_view message) {
  if (!take(token)) fail_expecting(message);
}

void Reader::read_header() {
  while (take('#')) {
    if (!take('!') || !take('[') || !take_word("enable") || !take('(')) {
      fail_expecting("Expected an `#![enable(...)]` attribute");
    }
    for (bool more = true; more;) {
      const std::string_view name = take_identifier();
      if (name == "implicit_some") {
        implicit_some_ = true;
      } else if (name == "explicit_struct_names") {
        explicit_struct_names_ = true;
      } else if (name == "unwrap_variant_newtypes") {
        unwrap_variant_newtypes_ = true;
      } else if (name != "unwrap_newtypes") {
        fail(fmt::format("No extension named `{}`", name));
      }
      skip_gap();
      const bool after_comma = take(',');
      more = plain_identifier_size(rest()) > 0;
      if (more && !after_comma) fail("Expected comma");
    }
    if (!take(')') || !take(']')) fail_expecting("Expected closing `)]` after the enable attribute");
  }
}

// Names

// A string or byte literal that begins with a letter, as an identifier would.
bool Reader::at_literal() const {
  if (!rest().starts_with('b') && !rest().starts_with('r')) return false;
  constexpr std::string_view kStarts[] = {"b\"", "b'", "br#", "br\"", "r\"", "r#\"", "r##"};
  return std::ranges::any_of(kStarts, [this](std::string_view start) { return rest().starts_with(start); });
}

std::string_view Reader::take_identifier() {
  if (at_literal()) fail("Expected identifier");
  const bool raw = take_chars("r#");
  const std::string_view run = rest().substr(0, raw_identifier_size(rest()));
  if (run.empty()) fail_expecting("Expected identifier");
  at_ += run.size();
  if (!raw && plain_identifier_size(run) != run.size()) {
    fail(fmt::format("Found invalid std identifier {}, try the raw identifier `r#{}` instead",
                     common::debug_quoted(run), run));
  }
  return run;
}

std::string_view Reader::read_identifier() {
  const std::string_view name = take_identifier();
  skip_gap();
  return name;
}

std::string_view Reader::read_field_name() {
  const std::string_view name = read_identifier();
  expect(':', "Expected colon");
  return name;
}

std::size_t Reader::variant_index(std::string_view name, std::string_view enumeration,
                                  std::span<const std::string_view> variants) const {
  if (const auto index = schema::index_of(variants, name)) return *index;
  fail(fmt::format("Unexpected variant named {} in enum {}, {}", show_identifier(name),
                   show_identifier(enumeration), show_expected(variants)));
}

std::size_t Reader::read_variant_name(std::string_view enumeration,
                                      std::span<const std::string_view> variants) {
  const std::size_t index = variant_index(take_identifier(), enumeration, variants);
  skip_gap();
  return index;
}

void Reader::open_record(std::string_view type_name, bool name_required) {
  const std::size_t plain = plain_identifier_size(rest());
  if (plain > 0 && !at_literal() && plain == raw_identifier_size(rest())) {
    if (const std::string_view name = take_identifier(); name != type_name) {
      fail(fmt::format("Expected struct {} but found {}", show_identifier(type_name), show_identifier(name)));
    }
    skip_gap();
  } else if (name_required && plain == 0) {
    fail_expecting(
        fmt::format("Expected the explicit struct name {}, but none was found", show_identifier(type_name)));
  }
  if (!take('(')) fail_expecting("Expected opening `(` for struct " + show_identifier(type_name));
}

// Leaves the position where it was.
std::size_t Reader::find_tag(std::string_view type_name, std::span<const std::string_view> variants) {
  const std::size_t start = at_;
  std::optional<std::size_t> index;
  read_members(')', [&] {
    if (read_field_name() != "type") return skip_value();
    if (index) fail_field("duplicate", "type", type_name);
    std::string tag;
    take_string(tag, Escapes::Text);
    index = variant_index(tag, type_name, variants);
    skip_gap();
  });
  if (!index) fail_field("missing", "type", type_name);
  step_start_ = at_ = start;
  return *index;
}

// Texts

void Reader::read(std::string& value) {
  take_string(value, Escapes::Text);
  skip_gap();
}

void Reader::read(std::filesystem::path& value) {
  std::string text;
  read(text);
  value = std::move(text);
}

void Reader::take_string(std::string& value, Escapes escapes) {
  if (take_chars("r")) return take_raw_string(value);
  if (!take_chars("\"")) fail_expecting("Expected string");
  value.clear();
  for (;;) {
    const std::string_view ahead = rest();
    const auto stop = std::ranges::find_if(ahead, [](char c) { return c == '"' || c == '\\'; });
    if (stop == ahead.end()) fail("Expected end of string");
    value.append(ahead.begin(), stop);
    at_ += stop - ahead.begin() + 1;
    if (*stop == '"') return;
    if (at_end()) fail("Expected end of string");
    take_escape(value, escapes);
  }
}

void Reader::take_raw_string(std::string& value) {
  std::string closer = "\"";
  while (take_chars("#")) closer += '#';
  if (!take_chars("\"")) fail_expecting("Expected string");
  const std::size_t size = rest().find(closer);
  if (size == std::string_view::npos) fail("Expected end of string");
  value = rest().substr(0, size);
  at_ += size + closer.size();
}

// After the backslash.
void Reader::take_escape(std::string& out, Escapes escapes) {
  constexpr auto kLetters = "\"\\'0nrt"sv;
  constexpr auto kMeanings = "\"\\'\0\n\r\t"sv;
  if (take_chars("u")) return common::append_utf8(out, take_unicode_escape());
  if (take_chars("x")) {
    std::string bytes(1, take_hex_byte());
    while (escapes == Escapes::Text && !common::is_utf8(bytes)) {
      if (bytes.size() == 4 || !take_chars("\\x")) fail("Not a valid byte-escaped Unicode character");
      bytes += take_hex_byte();
    }
    out += bytes;
    return;
  }
  const std::size_t index = at_end() ? kLetters.npos : kLetters.find(text_[at_]);
  if (index == kLetters.npos) fail_expecting("Unknown escape character");
  out += kMeanings[index];
  ++at_;
}

unsigned Reader::take_hex_digit() {
  const auto digit = at_end() ? std::nullopt : common::hex_digit_value(text_[at_]);
  if (!digit) fail_expecting("Non-hex digit found");
  ++at_;
  return *digit;
}

char Reader::take_hex_byte() {
  const unsigned high = take_hex_digit();
  return static_cast<char>(high << 4 | take_hex_digit());
}

char32_t Reader::take_unicode_escape() {
  if (!take_chars("{")) fail_expecting("Missing { in Unicode escape");
  if (rest().starts_with('}')) fail("Expected 1-6 digits, got 0 digits in Unicode escape");
  char32_t value = 0;
  for (int digits = 0; digits < 6 && !rest().starts_with('}'); ++digits)
    value = value << 4 | take_hex_digit();
  if (!take_chars("}")) fail_expecting("No } at the end of Unicode escape");
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) fail("Not a valid Unicode-escaped character");
  return value;
}

// Booleans and numbers

void Reader::read(bool& value) {
  value = take_word("true");
  if (!value && !take_word("false")) fail_expecting("Expected boolean");
}

void Reader::read(std::uint64_t& value) {
  const Integer integer = take_integer();
  if (integer.negative && integer.magnitude != 0) {
    if (!integer.suffixed) fail("Integer is out of bounds");
    fail(fmt::format("Expected a 64-bit unsigned integer but found {} instead",
                     text_.substr(step_start_, at_ - step_start_)));
  }
  value = integer.magnitude;
  skip_gap();
}

// After "b'".
std::uint8_t Reader::take_byte_literal() {
  std::string byte;
  if (take_chars("\\")) {
    if (rest().starts_with('u')) fail("Unexpected Unicode escape in byte literal");
    take_escape(byte, Escapes::Bytes);
  } else if (!at_end() && next_character().size() == 1) {
    byte = text_[at_++];
  }
  if (byte.empty() || !take_chars("'")) fail_expecting("Expected byte literal");
  return byte.front();
}

Reader::Integer Reader::take_integer() {
  if (at_end()) fail(kEndOfText);
  if (take_chars("b'")) return {.magnitude = take_byte_literal()};

  Integer integer;
  integer.negative = !take_chars("+") && take_chars("-");
  integer.magnitude = take_digits(take_chars("0x") ? 16 : take_chars("0o") ? 8 : take_chars("0b") ? 2 : 10);

  const std::string_view word = rest().substr(0, plain_identifier_size(rest()));
  const auto type = std::ranges::find(kIntegerTypes, word, &IntegerType::suffix);
  if (type != std::end(kIntegerTypes)) {
    at_ += word.size();
    integer.suffixed = true;
    const std::uint64_t negative_limit = word.starts_with('i') ? type->max + 1 : 0;
    if (integer.magnitude > (integer.negative ? negative_limit : type->max)) fail("Integer is out of bounds");
  }
  return integer;
}

std::uint64_t Reader::take_digits(unsigned base) {
  if (rest().starts_with('_')) fail("Unexpected leading underscore in a number");
  const std::size_t start = at_;
  std::uint64_t value = 0;
  for (; !at_end(); ++at_) {
    if (text_[at_] == '_') continue;
    const auto digit = common::hex_digit_value(text_[at_]);
    if (!digit) break;
    if (*digit >= base) fail(fmt::format("Invalid digit '{}' for base {} integers", text_[at_], base));
    if (value > (UINT64_MAX - *digit) / base) fail("Integer is out of bounds");
    value = value * base + *digit;
  }
  if (at_ == start) fail("Expected integer");
  return value;
}

// Takes nothing when the number here is an integer.
bool Reader::take_float() {
  const auto take_sign = [this] { return take_chars("+") || take_chars("-"); };
  const auto take_decimals = [this] {
    const std::size_t start = at_;
    while (!at_end() && (common::is_ascii_digit(text_[at_]) || (at_ > start && text_[at_] == '_'))) ++at_;
    return at_ > start;
  };

  const std::size_t start = at_;
  take_sign();
  bool is_float = take_chars("inf") || take_chars("NaN");
  bool valid = is_float || take_decimals();
  if (!is_float && take_chars(".")) {
    is_float = true;
    valid = take_decimals() || valid;
  }
  if (valid && (take_chars("e") || take_chars("E"))) {
    take_sign();
    is_float = valid = take_decimals();
  }
  if (take_chars("f32") || take_chars("f64")) is_float = true;
  if (!valid || !is_float) at_ = start;
  return at_ != start;
}

// Values of unknown fields

void Reader::skip_value() {
  if (!depth_.enter()) fail(DepthBudget::kExceeded);
  if (take('(')) {
    skip_parenthesised();
  } else if (take('[')) {
    read_members(']', [this] { skip_value(); });
  } else if (take('{')) {
    read_members('}', [this] {
      skip_value();
      expect(':', "Expected colon");
      skip_value();
    });
  } else if (plain_identifier_size(rest()) > 0 && !at_literal()) {
    read_identifier();
    if (take('(')) skip_parenthesised();
  } else {
    skip_literal();
    skip_gap();
  }
  depth_.leave();
}

// Fields or bare values; the first member tells which.
void Reader::skip_parenthesised() {
  bool named = false;
  if (plain_identifier_size(rest()) > 0 && !at_literal()) {
    const std::size_t start = at_;
    read_identifier();
    named = take(':');
    step_start_ = at_ = start;
  }
  read_members(')', [&] {
    if (named) read_field_name();
    skip_value();
  });
}

void Reader::skip_literal() {
  std::string ignored;
  const char first = at_end() ? '\0' : text_[at_];
  if (first == '"' || first == 'r') {
    take_string(ignored, Escapes::Text);
  } else if (take_chars("b'")) {
    take_byte_literal();
  } else if (take_chars("b")) {
    take_string(ignored, Escapes::Bytes);
  } else if (take_chars("'")) {
    if (take_chars("\\")) {
      take_escape(ignored, Escapes::Text);
    } else {
      at_ += next_character().size();
    }
    if (!take_chars("'")) fail_expecting("Expected char");
  } else if (!take_float()) {
    if (!common::is_ascii_digit(first) && first != '+' && first != '-') fail_on_character();
    take_integer();
  }
}

}  // namespace database::notation
