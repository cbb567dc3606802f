/*
 * Turns a value into one line of text by recursion: write() picks the form by type at compile time
 * and calls itself for fields, variants and elements, all appending to the one string that debug()
 * returns.
 */
#pragma once

#include <string>
#include <string_view>

#include "common/schema.h"
#include "common/text.h"

// The diagnostic form of stored records in log lines: `Name { field_name: value, ... }`, with the fields'
// names in the program's snake case, texts quoted, an absent value as None.
namespace process::diagnostic {

// installPath becomes install_path. Only ASCII capitals are changed, and one at the start would
// gain an underscore too.
inline std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

template <class T>
void write(std::string& out, const T& value) {
  namespace schema = common::schema;
  if constexpr (schema::Record<T>) {
    out.append(schema::kRecord<T>.name);
    // Also tells at the end whether a brace was opened: a record without fields is just its name.
    bool first = true;
    schema::for_each_field<T>([&](const auto& field) {
      out += first ? " { " : ", ";
      first = false;
      out += snake_case(field.name);
      out += ": ";
      write(out, value.*field.member);
    });
    out += first ? "" : " }";
  } else if constexpr (schema::TaggedUnion<T>) {
    std::visit([&](const auto& variant) { write(out, variant); }, value);
  } else if constexpr (schema::Enumeration<T>) {
    out.append(schema::variant_name(value));
  } else if constexpr (schema::Optional<T>) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      write(out, *value);
      out += ')';
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    // Tested before the arithmetic types, to which bool belongs; otherwise true would print as 1.
    out += value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    out += common::debug_quoted(value);
  } else {
    // Whatever is left is taken as a range. Texts must be caught above, or they would be listed
    // character by character.
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      write(out, element);
    }
    out += ']';
  }
}

template <class T>
std::string debug(const T& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace process::diagnostic
