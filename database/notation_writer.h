/*
 * Turns a value into notation text by choosing an overload for each schema kind and appending to
 * one shared string. Containers and fields pass through write_nested, which counts depth, and then
 * back into write, so the recursion follows the shape of the data. Separators are decided by the
 * last character already written, so an opening bracket has to be appended before its first
 * member.
 */
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "common/schema.h"
#include "common/text.h"
#include "database/notation_syntax.h"

namespace database::notation {

namespace schema = common::schema;

// Writes the compact form: one line without white space or type names. Throws Failure.
class Writer {
 public:
  // A record variant with a single field, as the root is.
  template <class T>
  void write_variant(std::string_view variant, std::string_view field, const T& value) {
    append_identifier(text_, variant);
    text_ += '(';
    write_field(field, value);
    text_ += ')';
  }

  std::string finish() && { return std::move(text_); }

 private:
  void write(bool value) { text_ += value ? "true" : "false"; }
  void write(std::uint64_t value) { text_ += std::to_string(value); }
  void write(const std::string& value) { write(std::string_view(value)); }

  void write(std::string_view value) {
    text_ += '"';
    common::append_escaped(text_, value, "\"'");
    text_ += '"';
  }

  void write(const std::filesystem::path& value) {
    // A native path may hold any bytes, while the text has to be UTF-8: "/\xff" fails here instead
    // of being saved.
    if (!common::is_utf8(value.native())) throw Failure{"path contains invalid UTF-8 characters"};
    write(value.native());
  }

  template <schema::Enumeration T>
  void write(T value) {
    append_identifier(text_, schema::variant_name(value));
  }

  template <schema::Optional T>
  void write(const T& value) {
    text_ += value ? "Some(" : "None";
    if (!value) return;
    write_nested(*value);
    text_ += ')';
  }

  template <schema::List T>
  void write(const T& list) {
    text_ += '[';
    for (const auto& element : list) {
      separate_unless_after('[');
      write_nested(element);
    }
    text_ += ']';
  }

  template <schema::Map T>
  void write(const T& map) {
    text_ += '{';
    for (const auto& [key, value] : map) {
      separate_unless_after('{');
      write(key);
      text_ += ':';
      write_nested(value);
    }
    text_ += '}';
  }

  template <schema::Record T>
  void write(const T& record, bool tagged = false) {
    text_ += '(';
    // The tag is asked for by the union overload and goes first, giving (type:"Remote") for a
    // record without fields.
    if (tagged) write_field("type", schema::kRecord<T>.name);
    schema::for_each_field<T>([&](const auto& field) { write_field(field.name, record.*field.member); });
    text_ += ')';
  }

  template <schema::TaggedUnion T>
  void write(const T& value) {
    std::visit([&](const auto& variant) { write(variant, true); }, value);
  }

  template <class T>
  void write_field(std::string_view name, const T& value) {
    separate_unless_after('(');
    append_identifier(text_, name);
    text_ += ':';
    write_nested(value);
  }

  template <class T>
  void write_nested(const T& value) {
    // The 128th level still passes and the next throws, before the call stack grows any further.
    if (!depth_.enter()) throw Failure{std::string(DepthBudget::kExceeded)};
    write(value);
    depth_.leave();
  }

  // No value ends in an opening bracket, so finding one means that this is the first member.
  void separate_unless_after(char opener) {
    // The text is never empty here, as back() requires, because the callers append their opener
    // first. A string that holds "[" still ends in its quote.
    if (text_.back() != opener) text_ += ',';
  }

  std::string text_;
  DepthBudget depth_;
};

}  // namespace database::notation
