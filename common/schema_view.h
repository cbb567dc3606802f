#pragma once

#include <array>
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/schema.h"

// The descriptions of schema.h as plain data, for tools that restate the records in another language: the
// shape of the JSON that json::write gives and json::read takes for a type, without the type.
namespace common::schema {

enum class Kind : std::uint8_t {
  Null,
  Boolean,
  Integer,
  Number,
  Text,
  // Any JSON value.
  Json,
  Optional,
  List,
  Map,
  // A pair or a fixed array: a JSON array of the elements in order.
  Tuple,
  Record,
  Enumeration,
  // A std::variant of records, tagged by the member "type".
  TaggedUnion,
  // A record whose variants are tagged by a member of the union's own.
  InternallyTagged,
  // A JSON text of the element, as a string.
  Encoded,
  // Any members of the element's record, to be merged over the stored ones.
  Partial,
};

struct Type;

struct FieldView {
  std::string_view name;
  const Type* type;
  // The reader keeps the member's initial value when the input does not have it.
  bool has_default;
};

struct Type {
  Kind kind;
  // The record's, enumeration's or union's name; empty for a union that has none.
  std::string_view name = {};
  std::span<const FieldView> fields = {};
  // An enumeration's variants, or the tags of an internally tagged union's.
  std::span<const std::string_view> names = {};
  // The element of an optional, list, map, encoded or partial value; a tuple's or a union's members.
  std::span<const Type* const> elements = {};
  // The member that tags an internally tagged union.
  std::string_view tag = {};
};

// Stand-ins for what a command's row says of a value that no C++ type of its own describes.
template <class T>
struct Encoded {
  using Element = T;
};
template <class T>
struct Partial {
  using Element = T;
};
struct AnyJson {};

template <class T>
struct TypeOf;

template <class T>
inline constexpr Type kType = TypeOf<std::remove_cvref_t<T>>::value;

template <class... T>
inline constexpr std::array<const Type*, sizeof...(T)> kTypes = {&kType<T>...};

namespace view_detail {

template <Record T, std::size_t... I>
constexpr std::array<FieldView, sizeof...(I)> fields_of(std::index_sequence<I...>) {
  return {FieldView{std::get<I>(kRecord<T>.fields).name,
                    &kType<typename std::tuple_element_t<I, decltype(kRecord<T>.fields)>::Type>,
                    std::get<I>(kRecord<T>.fields).has_default}...};
}

template <Record T>
inline constexpr auto kFields = fields_of<T>(std::make_index_sequence<kFieldCount<T>>{});

template <class Variant>
inline constexpr std::array<const Type*, 0> kMembers = {};
template <class... V>
inline constexpr std::array<const Type*, sizeof...(V)> kMembers<std::variant<V...>> = {&kType<V>...};

template <class T>
inline constexpr auto kUnion = T::describe_union();

template <class T>
constexpr std::string_view union_name_of() {
  if constexpr (requires(const T& value) { union_name(value); }) {
    return union_name(T{});
  } else {
    return {};
  }
}

}  // namespace view_detail

template <class T>
struct TypeOf {
  static constexpr Type make() {
    using namespace view_detail;
    // In the order of json::write's choices, so that each type is what the writer makes of it.
    if constexpr (Record<T>) {
      return {.kind = Kind::Record, .name = kRecord<T>.name, .fields = kFields<T>};
    } else if constexpr (TaggedUnion<T>) {
      return {.kind = Kind::TaggedUnion, .name = union_name_of<T>(), .elements = kMembers<T>};
    } else if constexpr (InternallyTagged<T>) {
      return {.kind = Kind::InternallyTagged,
              .name = kUnion<T>.name,
              .names = kUnion<T>.variants,
              .elements = kMembers<decltype(T::value)>,
              .tag = kUnion<T>.tag};
    } else if constexpr (Enumeration<T>) {
      return {.kind = Kind::Enumeration, .name = kEnumeration<T>.name, .names = kEnumeration<T>.variants};
    } else if constexpr (Optional<T>) {
      return {.kind = Kind::Optional, .elements = kTypes<typename T::value_type>};
    } else if constexpr (std::is_void_v<T> || std::is_null_pointer_v<T>) {
      return {.kind = Kind::Null};
    } else if constexpr (std::is_same_v<T, bool>) {
      return {.kind = Kind::Boolean};
    } else if constexpr (std::is_floating_point_v<T>) {
      return {.kind = Kind::Number};
    } else if constexpr (std::is_integral_v<T>) {
      return {.kind = Kind::Integer};
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
      return {.kind = Kind::Text};
    } else if constexpr (Map<T>) {
      return {.kind = Kind::Map, .elements = kTypes<typename T::mapped_type>};
    } else if constexpr (kIsInstance<T, std::pair>) {
      return {.kind = Kind::Tuple, .elements = kTypes<typename T::first_type, typename T::second_type>};
    } else if constexpr (kIsInstance<T, Encoded>) {
      return {.kind = Kind::Encoded, .elements = kTypes<typename T::Element>};
    } else if constexpr (kIsInstance<T, Partial>) {
      return {.kind = Kind::Partial, .elements = kTypes<typename T::Element>};
    } else if constexpr (std::is_same_v<T, AnyJson> || std::is_same_v<T, boost::json::value>) {
      return {.kind = Kind::Json};
    } else {
      static_assert(List<T>, "a type that neither json::write nor json::read knows");
      return {.kind = Kind::List, .elements = kTypes<typename T::value_type>};
    }
  }
  static constexpr Type value = make();
};

template <class T, std::size_t N>
struct TypeOf<std::array<T, N>> {
  static constexpr auto kElements = [] {
    std::array<const Type*, N> elements{};
    elements.fill(&kType<T>);
    return elements;
  }();
  static constexpr Type value = {.kind = Kind::Tuple, .elements = kElements};
};

}  // namespace common::schema
