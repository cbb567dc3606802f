#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/schema.h"

// The strict reader of every JSON record that comes from the server or the UI. A pull parser of our own,
// because a DOM cannot tell that a key was given twice, nor where in the text a value stood.
namespace common::json {

class Reader {
 public:
  // Carries a finished message from any depth out to json::read.
  struct Failure {
    std::string message;
  };

  explicit Reader(std::string_view text) : text_(text) {}

  void read(std::string& value) { value = read_string("a string"); }
  void read(bool& value);

  template <schema::Integer T>
  void read(T& value) {
    using Limits = std::numeric_limits<T>;
    value = static_cast<T>(read_integer(Limits::is_signed, Limits::digits + Limits::is_signed));
  }

  template <schema::Enumeration T>
  void read(T& value) {
    value = static_cast<T>(read_variant(schema::kEnumeration<T>.name, schema::kEnumeration<T>.variants));
  }

  template <schema::Optional T>
  void read(T& value) {
    if (!take_null()) read(value.emplace());
  }

  template <schema::List T>
  void read(T& list) {
    open('[', "a sequence");
    for (bool first = true; next_member(']', first); first = false) read(list.emplace_back());
  }

  template <class T, std::size_t N>
  void read(std::array<T, N>& array) {
    if (!take('[')) fail_type(array_expectation(N));
    for (std::size_t index = 0; index < N; ++index) {
      if (!next_member(']', index == 0)) fail_length(index, array_expectation(N));
      read(array[index]);
    }
    close_fixed_array();
  }

  // A key that comes again keeps its later value.
  template <schema::Map T>
  void read(T& map) {
    open('{', "a map");
    for (bool first = true; next_member('}', first); first = false) {
      std::string key(read_key());
      read_colon();
      typename T::mapped_type value{};
      read(value);
      map.insert_or_assign(std::move(key), std::move(value));
    }
  }

  template <schema::Record T>
  void read(T& record) {
    if (take('{')) return read_by_name(record);
    if (take('[')) return read_by_position(record);
    fail_type(std::string("struct ").append(schema::kRecord<T>.name));
  }

  // Finds the tag first, wherever it stands, then reads the object as that variant's record.
  template <schema::InternallyTagged T>
  void read(T& value) {
    constexpr auto description = T::describe_union();
    if (peek() != '{') fail_type(std::string("internally tagged enum ").append(description.name));
    const std::size_t start = at_;
    std::optional<std::string> tag;
    read_member(description.tag, tag);
    if (!tag) fail_field("missing", description.tag);
    const auto index = schema::index_of(description.variants, *tag);
    if (!index) fail_unknown_variant(*tag, description.variants);
    at_ = start + 1;
    read_alternative(value.value, *index);
  }

  // Reads one key's value out of an object and skips the rest.
  template <class T>
  void read_member(std::string_view key, std::optional<T>& value) {
    open('{', "a map");
    for (bool first = true; next_member('}', first); first = false) {
      const bool wanted = read_key() == key;
      if (wanted && value) fail_field("duplicate", key);
      read_colon();
      wanted ? read(value.emplace()) : skip_value();
    }
  }

  void expect_end();

 private:
  template <class T>
  void read_by_name(T& record) {
    schema::RecordFiller<T> filler(record);
    for (bool first = true; next_member('}', first); first = false) {
      const std::string_view key = read_key();
      const auto outcome = filler.fill(key, [&](auto& member) {
        read_colon();
        read(member);
      });
      if (outcome == filler.Duplicate) fail_field("duplicate", key);
      if (outcome == filler.Unknown) {
        read_colon();
        skip_value();
      }
    }
    if (const auto missing = filler.first_missing()) fail_field("missing", *missing);
  }

  // Only fields with a default may be left out at the end; an optional one must be there as null.
  template <class T>
  void read_by_position(T& record) {
    std::size_t count = 0;
    bool closed = false;
    schema::for_each_field<T>([&](const auto& field) {
      closed = closed || !next_member(']', count == 0);
      if (!closed) {
        read(record.*field.member);
        ++count;
      } else if (!field.has_default) {
        fail_length(count, record_expectation(schema::kRecord<T>.name, schema::kFieldCount<T>));
      }
    });
    if (!closed) close_fixed_array();
  }

  template <std::size_t I = 0, class... Variants>
  void read_alternative(std::variant<Variants...>& variant, std::size_t index) {
    if constexpr (I < sizeof...(Variants)) {
      if (index != I) return read_alternative<I + 1>(variant, index);
      read_by_name(variant.template emplace<I>());
    }
  }

  // The next character after white space. The end of the text fails, naming what was being parsed.
  char peek(std::string_view inside = "a value");
  bool take(char token);
  bool take_null();
  void take_word(std::string_view word);
  void open(char token, std::string_view expected);
  // Steps to the next member of an array or object, or past its end.
  bool next_member(char closer, bool first);
  void close_fixed_array();
  void read_colon();

  // These views last until the next string is read.
  std::string_view read_key();
  std::string_view read_string(std::string_view expected);
  void read_escape();
  char32_t read_hex4();

  std::string_view read_number();
  std::uint64_t read_integer(bool is_signed, int bits);
  std::size_t read_variant(std::string_view name, std::span<const std::string_view> variants);
  // Reads a value that is no array or object and says what it was, for a message.
  std::string read_scalar();
  void skip_value();

  static std::string array_expectation(std::size_t size);
  static std::string record_expectation(std::string_view name, std::size_t size);
  [[noreturn]] void fail(std::string_view message) const;
  [[noreturn]] void fail_at_next(std::string_view message);
  [[noreturn]] void fail_type(std::string_view expected);
  [[noreturn]] void fail_field(std::string_view what, std::string_view name) const;
  [[noreturn]] void fail_unknown_variant(std::string_view found,
                                         std::span<const std::string_view> variants) const;
  [[noreturn]] void fail_length(std::size_t length, std::string_view expected) const;

  std::string_view text_;
  std::size_t at_ = 0;
  std::string unescaped_;
};

namespace detail {

template <class T, class Read>
std::expected<T, std::string> read_document(std::string_view text, Read read) {
  try {
    Reader reader(text);
    T value{};
    read(reader, value);
    reader.expect_end();
    return value;
  } catch (Reader::Failure& failure) {
    return std::unexpected(std::move(failure.message));
  }
}

}  // namespace detail

// Reads the whole text as one T. The error ends in " at line L column C".
template <class T>
std::expected<T, std::string> read(std::string_view text) {
  return detail::read_document<T>(text, [](Reader& reader, T& value) { reader.read(value); });
}

// The value of one key of an object; nothing when the key is absent.
template <class T>
std::expected<std::optional<T>, std::string> read_member(std::string_view text, std::string_view key) {
  return detail::read_document<std::optional<T>>(
      text, [key](Reader& reader, std::optional<T>& value) { reader.read_member(key, value); });
}

}  // namespace common::json
