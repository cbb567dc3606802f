#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

// Each record is described once, as a table of fields; every format's reader and writer works from that.
//
//   record:       static constexpr auto describe() { return record("User", field("id", &User::id), ...); }
//   enumeration:  constexpr auto describe(Platform) { return enumeration("Platform", "Windows", ...); }
//   tagged union: a std::variant of records, tagged by their names
//   internally tagged union: a struct whose `value` is a std::variant of records, with
//                 static constexpr auto describe_union() { return tagged_union("Request", "action", "a",
//                 ...); } naming the variants in order; the tag is a member of the object beside the
//                 variant's fields
namespace common::schema {

template <class Owner, class T>
struct Field {
  using Type = T;

  std::string_view name;
  T Owner::*member;
  bool has_default;
};

// Required, unless its type is std::optional.
template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return {name, member, false};
}

// Keeps the member's initial value when the input does not have it.
template <class Owner, class T>
constexpr Field<Owner, T> defaulted(std::string_view name, T Owner::*member) {
  return {name, member, true};
}

template <class... Fields>
struct RecordDescription {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr RecordDescription<Fields...> record(std::string_view name, Fields... fields) {
  return {name, {fields...}};
}

template <std::size_t N>
struct EnumerationDescription {
  std::string_view name;
  std::array<std::string_view, N> variants;
};

template <class... Names>
constexpr EnumerationDescription<sizeof...(Names)> enumeration(std::string_view name, Names... variants) {
  return {name, {variants...}};
}

template <std::size_t N>
struct TaggedUnionDescription {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> variants;
};

template <class... Names>
constexpr TaggedUnionDescription<sizeof...(Names)> tagged_union(std::string_view name, std::string_view tag,
                                                                Names... variants) {
  return {name, tag, {variants...}};
}

template <class T, template <class...> class Template>
inline constexpr bool kIsInstance = false;
template <template <class...> class Template, class... Args>
inline constexpr bool kIsInstance<Template<Args...>, Template> = true;

// clang-format off
template <class T> concept Record = requires { T::describe(); };
template <class T> concept Enumeration = std::is_enum_v<T> && requires(T value) { describe(value); };
template <class T> concept TaggedUnion = kIsInstance<T, std::variant>;
template <class T> concept InternallyTagged = requires { T::describe_union(); };
template <class T> concept Optional = kIsInstance<T, std::optional>;
template <class T> concept List = kIsInstance<T, std::vector>;
template <class T> concept Map = requires { typename T::mapped_type; };
template <class T> concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;
// clang-format on

template <Record T>
inline constexpr auto kRecord = T::describe();
template <Record T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kRecord<T>.fields)>;
template <Enumeration T>
inline constexpr auto kEnumeration = describe(T{});

// Calls `visit` with each Field of T, in declaration order.
template <Record T, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, kRecord<T>.fields);
}

template <Enumeration T>
constexpr std::string_view variant_name(T value) {
  return kEnumeration<T>.variants[static_cast<std::size_t>(value)];
}

constexpr std::optional<std::size_t> index_of(std::span<const std::string_view> names,
                                              std::string_view name) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == name) return index;
  }
  return std::nullopt;
}

// Fills a record from fields that come by name, in any order.
template <Record T>
class RecordFiller {
 public:
  enum Outcome { Filled, Unknown, Duplicate };

  explicit RecordFiller(T& record) : record_(record) {}

  // Calls `read` with the member of that name, unless there is none or it was filled before.
  template <class Read>
  Outcome fill(std::string_view name, Read&& read) {
    Outcome outcome = Unknown;
    std::size_t index = 0;
    for_each_field<T>([&](const auto& field) {
      if (outcome == Unknown && field.name == name) {
        outcome = seen_[index] ? Duplicate : Filled;
        seen_[index] = true;
        if (outcome == Filled) read(record_.*field.member);
      }
      ++index;
    });
    return outcome;
  }

  std::optional<std::string_view> first_missing() const {
    std::optional<std::string_view> missing;
    std::size_t index = 0;
    for_each_field<T>([&]<class F>(const F& field) {
      if (!seen_[index++] && !missing && !field.has_default && !Optional<typename F::Type>)
        missing = field.name;
    });
    return missing;
  }

 private:
  T& record_;
  std::bitset<kFieldCount<T>> seen_;
};

}  // namespace common::schema
