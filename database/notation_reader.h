#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/schema.h"
#include "database/notation_syntax.h"

namespace database::notation {

namespace schema = common::schema;

// Reads the whole grammar, of which the writer uses a small part. The text must be UTF-8. Throws Failure.
// Between two calls the position is always past any white space and comments.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The whole text as the one record variant of `enumeration`; T's name is the variant's.
  template <schema::Record T>
  void read_document(std::string_view enumeration, T& variant) {
    skip_gap();
    read_header();
    read_variant_name(enumeration, {&schema::kRecord<T>.name, 1});
    expect('(', "Expected opening `(`");
    read_fields(variant);
    if (!at_end()) fail("Non-whitespace trailing characters");
  }

 private:
  void read(bool& value);
  void read(std::uint64_t& value);
  void read(std::string& value);
  void read(std::filesystem::path& value);

  template <schema::Enumeration T>
  void read(T& value) {
    value = static_cast<T>(read_variant_name(schema::kEnumeration<T>.name, schema::kEnumeration<T>.variants));
  }

  template <schema::Optional T>
  void read(T& value) {
    if (take_word("None")) return;
    if (!take_word("Some")) {
      if (!implicit_some_) fail_expecting("Expected option");
      return read_nested(value.emplace());
    }
    expect('(', "Expected option");
    if constexpr (schema::Record<typename T::value_type>) {
      if (unwrap_variant_newtypes_) return read_fields(value.emplace());
    }
    read_nested(value.emplace());
    take(',');
    expect(')', "Expected closing `)`");
  }

  template <schema::List T>
  void read(T& list) {
    expect('[', "Expected opening `[`");
    read_members(']', [&] { read_nested(list.emplace_back()); });
  }

  template <schema::Map T>
  void read(T& map) {
    expect('{', "Expected opening `{`");
    read_members('}', [&] {
      std::string key;
      read(key);
      expect(':', "Expected colon");
      typename T::mapped_type value;
      read_nested(value);
      map.insert_or_assign(std::move(key), std::move(value));
    });
  }

  template <schema::Record T>
  void read(T& record) {
    open_record(schema::kRecord<T>.name, explicit_struct_names_);
    read_fields(record);
  }

  // The tag may stand anywhere, so the record is walked twice: to find the tag, then as the variant.
  template <class... Variants>
  void read(std::variant<Variants...>& value) {
    static constexpr std::string_view kNames[] = {schema::kRecord<Variants>.name...};
    open_record(union_name(value), false);
    const std::size_t wanted = find_tag(union_name(value), kNames);
    std::size_t index = 0;
    ((index++ == wanted ? read_fields(value.template emplace<Variants>()) : void()), ...);
  }

  // Up to and including the closing parenthesis.
  template <schema::Record T>
  void read_fields(T& record) {
    schema::RecordFiller<T> filler(record);
    read_members(')', [&] {
      const std::string_view name = read_field_name();
      const auto outcome = filler.fill(name, [&](auto& member) { read_nested(member); });
      if (outcome == filler.Duplicate) fail_field("duplicate", name, schema::kRecord<T>.name);
      if (outcome == filler.Unknown) skip_value();
    });
    if (const auto missing = filler.first_missing()) fail_field("missing", *missing, schema::kRecord<T>.name);
  }

  template <class ReadMember>
  void read_members(char closer, ReadMember&& read_member) {
    for (bool after_comma = true; !take(closer); after_comma = take(',')) {
      if (!after_comma) fail_expecting("Expected comma");
      read_member();
    }
  }

  template <class T>
  void read_nested(T& value) {
    if (!depth_.enter()) fail(DepthBudget::kExceeded);
    read(value);
    depth_.leave();
  }

  std::string_view rest() const { return text_.substr(at_); }
  bool at_end() const { return at_ == text_.size(); }
  // Inside a token: these skip no gap.
  bool take_chars(std::string_view chars);
  std::string_view next_character() const;

  void skip_gap();
  void skip_block_comment();
  bool take(char token);
  bool take_word(std::string_view word);
  void expect(char token, std::string_view message);

  void read_header();
  bool at_literal() const;
  std::string_view take_identifier();
  std::string_view read_identifier();
  std::string_view read_field_name();
  std::size_t read_variant_name(std::string_view enumeration, std::span<const std::string_view> variants);
  std::size_t variant_index(std::string_view name, std::string_view enumeration,
                            std::span<const std::string_view> variants) const;
  void open_record(std::string_view type_name, bool name_required);
  std::size_t find_tag(std::string_view type_name, std::span<const std::string_view> variants);

  enum class Escapes { Text, Bytes };
  void take_string(std::string& value, Escapes escapes);
  void take_raw_string(std::string& value);
  void take_escape(std::string& out, Escapes escapes);
  char take_hex_byte();
  char32_t take_unicode_escape();
  unsigned take_hex_digit();
  std::uint8_t take_byte_literal();

  struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool suffixed = false;
  };
  Integer take_integer();
  std::uint64_t take_digits(unsigned base);
  bool take_float();

  void skip_value();
  void skip_parenthesised();
  void skip_literal();

  [[noreturn]] void fail(std::string_view message) const;
  // Like fail, except that at the end of the text it says so instead.
  [[noreturn]] void fail_expecting(std::string_view message) const;
  [[noreturn]] void fail_on_character() const;
  [[noreturn]] void fail_field(std::string_view what, std::string_view name,
                               std::string_view type_name) const;

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t step_start_ = 0;  // Where the last token began: the start of an error's span.
  DepthBudget depth_;
  bool implicit_some_ = false;
  bool explicit_struct_names_ = false;
  bool unwrap_variant_newtypes_ = false;
};

}  // namespace database::notation
