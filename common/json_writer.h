#pragma once

// Many readers of JSON include Boost.JSON through here.
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/schema.h"

namespace common::json {
namespace detail {

// Escapes what JSON requires and nothing more, with the short forms where JSON has them.
void append_string(std::string& out, std::string_view text);
// The shortest decimal form that reads back to the same number; null for what JSON has no form for.
void append_double(std::string& out, double value);
void append_signed(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

template <schema::Record T>
consteval bool has_field(std::string_view name) {
  bool found = false;
  schema::for_each_field<T>([&](const auto& field) { found = found || field.name == name; });
  return found;
}

template <class T>
void append(std::string& out, const T& value);

template <schema::Record T>
void append_fields(std::string& out, const T& record, bool first) {
  schema::for_each_field<T>([&](const auto& field) {
    if (!first) out += ',';
    first = false;
    append_string(out, field.name);
    out += ':';
    append(out, record.*field.member);
  });
}

// Straight into the text, without a document in between.
template <class T>
void append(std::string& out, const T& value) {
  if constexpr (schema::Record<T>) {
    out += '{';
    append_fields(out, value, true);
    out += '}';
  } else if constexpr (schema::TaggedUnion<T>) {
    std::visit(
        [&out]<class Variant>(const Variant& variant) {
          static_assert(!has_field<Variant>("type"), "the tag would stand for the field");
          out += R"({"type":)";
          append_string(out, schema::kRecord<Variant>.name);
          append_fields(out, variant, false);
          out += '}';
        },
        value);
  } else if constexpr (schema::InternallyTagged<T>) {
    static constexpr auto kDescription = T::describe_union();
    out += '{';
    append_string(out, kDescription.tag);
    out += ':';
    append_string(out, kDescription.variants[value.value.index()]);
    std::visit(
        [&out]<class Variant>(const Variant& variant) {
          static_assert(!has_field<Variant>(kDescription.tag), "the tag would stand for the field");
          append_fields(out, variant, false);
        },
        value.value);
    out += '}';
  } else if constexpr (schema::Enumeration<T>) {
    append_string(out, schema::variant_name(value));
  } else if constexpr (schema::Optional<T>) {
    if (value) {
      append(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_null_pointer_v<T>) {
    out += "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    append_double(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_signed(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(out, value);
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    append_string(out, std::string_view(value));
  } else if constexpr (schema::Map<T>) {
    out += '{';
    const char* separator = "";
    for (const auto& [key, element] : value) {
      out += std::exchange(separator, ",");
      append_string(out, key);
      out += ':';
      append(out, element);
    }
    out += '}';
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    // A value that another party wrote, passed on as it is.
    out += boost::json::serialize(value);
  } else if constexpr (schema::kIsInstance<T, std::pair>) {
    out += '[';
    append(out, value.first);
    out += ',';
    append(out, value.second);
    out += ']';
  } else {
    out += '[';
    const char* separator = "";
    for (const auto& element : value) {
      out += std::exchange(separator, ",");
      append(out, element);
    }
    out += ']';
  }
}

}  // namespace detail

// Compact JSON: keys in declaration order, an absent value as null, a pair as an array of two, a number with
// a fraction in its shortest decimal form ("0.5").
template <class T>
std::string write(const T& value) {
  std::string out;
  detail::append(out, value);
  return out;
}

}  // namespace common::json
