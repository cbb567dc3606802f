#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "common/schema.h"

namespace common::json {
namespace detail {

template <class T>
void assign(boost::json::value& out, const T& value);

template <schema::Record T>
void add_fields(boost::json::object& object, const T& record) {
  object.reserve(object.size() + schema::kFieldCount<T>);
  schema::for_each_field<T>([&](const auto& field) { assign(object[field.name], record.*field.member); });
}

template <class T>
void assign(boost::json::value& out, const T& value) {
  if constexpr (schema::Record<T>) {
    add_fields(out.emplace_object(), value);
  } else if constexpr (schema::TaggedUnion<T>) {
    std::visit(
        [&object = out.emplace_object()]<class Variant>(const Variant& variant) {
          assign(object["type"], schema::kRecord<Variant>.name);
          add_fields(object, variant);
        },
        value);
  } else if constexpr (schema::Enumeration<T>) {
    assign(out, schema::variant_name(value));
  } else if constexpr (schema::Optional<T>) {
    if (value) assign(out, *value);
  } else if constexpr (std::is_null_pointer_v<T> || std::is_arithmetic_v<T>) {
    out = value;
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    out.emplace_string() = std::string_view(value);
  } else if constexpr (schema::Map<T>) {
    auto& object = out.emplace_object();
    for (const auto& [key, element] : value) assign(object[key], element);
  } else if constexpr (schema::kIsInstance<T, std::pair>) {
    auto& array = out.emplace_array();
    assign(array.emplace_back(nullptr), value.first);
    assign(array.emplace_back(nullptr), value.second);
  } else {
    auto& array = out.emplace_array();
    array.reserve(value.size());
    for (const auto& element : value) assign(array.emplace_back(nullptr), element);
  }
}

// Boost writes 0.5 as "5E-1"; this writes the shortest decimal form that reads back to the same number.
std::string serialize(const boost::json::value& document);

}  // namespace detail

// Compact JSON: keys in declaration order, an absent value as null, a pair as an array of two, a number with
// a fraction in its shortest decimal form ("0.5").
template <class T>
std::string write(const T& value) {
  boost::json::monotonic_resource arena;
  boost::json::value document(&arena);
  detail::assign(document, value);
  return detail::serialize(document);
}

}  // namespace common::json
