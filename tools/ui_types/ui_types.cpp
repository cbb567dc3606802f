#include "tools/ui_types/ui_types.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <vector>

#include "client/events.h"

namespace ui_types {
namespace {

using common::schema::FieldView;
using common::schema::Kind;
using common::schema::Type;
using pellum_app_lib::dispatcher::Command;

constexpr std::string_view kHeader =
    R"(// Written by tools/ui_types from the command table (src/commands/dispatcher.cpp), the event tables
// (client/events.h, framework/event.h) and the records' descriptions: do not edit. `make ui-types` writes it
// again; a test fails while it is out of date.

// A JSON text that holds a T.
export type Encoded<T> = string & { readonly encoded?: T };

export function decode<T>(text: Encoded<T>): T {
  return JSON.parse(text) as T;
}
)";

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
      return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string member_name(std::string_view name) {
  return is_identifier(name) ? std::string(name) : quoted(name);
}

// Types declared under their own name; the variants of a union are written inside it.
bool is_declared(const Type& type) {
  switch (type.kind) {
    case Kind::Record:
    case Kind::Enumeration: return true;
    case Kind::TaggedUnion:
    case Kind::InternallyTagged: return !type.name.empty();
    default: return false;
  }
}

class Writer {
 public:
  // The type as it stands in a field, an argument or a reply.
  std::string expression(const Type& type) {
    if (is_declared(type)) {
      declare(type);
      return std::string(type.name);
    }
    switch (type.kind) {
      case Kind::Null: return "null";
      case Kind::Boolean: return "boolean";
      case Kind::Integer:
      case Kind::Number: return "number";
      case Kind::Text: return "string";
      case Kind::Json: return "unknown";
      case Kind::Optional: return expression(*type.elements[0]) + " | null";
      case Kind::List: return element(*type.elements[0]) + "[]";
      case Kind::Map: return "Record<string, " + expression(*type.elements[0]) + ">";
      case Kind::Encoded: return "Encoded<" + expression(*type.elements[0]) + ">";
      case Kind::Partial: return "Partial<" + expression(*type.elements[0]) + ">";
      case Kind::Tuple: {
        std::string out = "[";
        for (const Type* member : type.elements) out += (out.size() > 1 ? ", " : "") + expression(*member);
        return out + "]";
      }
      default: return "(" + union_of(type, " | ") + ")";
    }
  }

  std::expected<std::string, std::string> finish(std::string commands) {
    if (!clash_.empty()) return std::unexpected(clash_);
    std::string out(kHeader);
    for (const auto& [name, text] : declarations_) out += "\n" + text;
    return out + "\n" + commands;
  }

 private:
  // In parentheses where a list's element would otherwise take only the last member of a union.
  std::string element(const Type& type) {
    std::string text = expression(type);
    return text.find(' ') == std::string::npos || text.starts_with('(') ? text : "(" + text + ")";
  }

  std::string fields(std::span<const FieldView> fields, std::string first, std::string_view indent,
                     std::string_view separator) {
    std::string out = std::move(first);
    for (const FieldView& field : fields) {
      out += fmt::format("{}{}: {};{}", indent, member_name(field.name), expression(*field.type), separator);
    }
    return out;
  }

  std::string union_of(const Type& type, std::string_view separator) {
    const bool internal = type.kind == Kind::InternallyTagged;
    const std::string_view tag = internal ? type.tag : "type";
    std::string out;
    for (std::size_t index = 0; index < type.elements.size(); ++index) {
      const Type& variant = *type.elements[index];
      const std::string_view name = internal ? type.names[index] : variant.name;
      const std::string members = fields(variant.fields, fmt::format("{}: {};", tag, quoted(name)), " ", "");
      out += fmt::format("{}{{ {} }}", index == 0 ? "" : separator, members);
    }
    return out;
  }

  void declare(const Type& type) {
    const std::string name(type.name);
    if (!is_identifier(name)) {
      clash_ = fmt::format("`{}` is no name for a declaration", name);
      return;
    }
    const auto [known, added] = declared_.emplace(name, &type);
    if (!added) {
      if (known->second != &type) clash_ = fmt::format("two types are named `{}`", name);
      return;
    }
    std::string text;
    switch (type.kind) {
      case Kind::Record:
        text = fields(type.fields, fmt::format("export interface {} {{\n", name), "  ", "\n") + "}\n";
        break;
      case Kind::Enumeration: {
        text = fmt::format("export const {} = {{\n", name);
        for (const std::string_view variant : type.names) {
          text += fmt::format("  {}: {},\n", member_name(variant), quoted(variant));
        }
        text += fmt::format("}} as const;\nexport type {0} = (typeof {0})[keyof typeof {0}];\n", name);
        break;
      }
      default: text = fmt::format("export type {} =\n  | {};\n", name, union_of(type, "\n  | ")); break;
    }
    declarations_[name] = std::move(text);
  }

  std::map<std::string, const Type*> declared_;
  std::map<std::string, std::string> declarations_;
  std::string clash_;
};

// Each key's value; one that json::read may find absent is optional.
std::string arguments(Writer& writer, const Command& command) {
  const auto& signature = command.signature;
  if (signature.arguments.empty()) return "Record<string, never>";
  std::string out = "{";
  std::string_view keys = signature.keys;
  for (const Type* type : signature.arguments) {
    const std::size_t end = keys.find(' ');
    const std::string_view key = keys.substr(0, end);
    keys = end == std::string_view::npos ? std::string_view() : keys.substr(end + 1);
    const bool optional = type->kind == Kind::Optional;
    out += fmt::format(" {}{}: {};", member_name(key), optional ? "?" : "", writer.expression(*type));
  }
  return out + " }";
}

}  // namespace

std::expected<std::string, std::string> typescript(std::span<const Command> commands,
                                                   std::span<const framework::events::Row> events,
                                                   std::span<const pellum_app_lib::PageGlobalType> globals) {
  Writer writer;
  std::string map =
      "// Each command of the native side: the arguments it reads and what it replies.\nexport interface "
      "Commands {\n";
  for (const Command& command : commands) {
    const std::string args = arguments(writer, command);
    map += fmt::format("  {}: {{ args: {}; reply: {} }};\n", member_name(command.name), args,
                       writer.expression(*command.signature.reply));
  }
  map += "}\n";
  map +=
      "\n// Each event of the native side: its name, or the names of a family with an id in each, and its "
      "payload.\nexport interface Events {\n";
  for (const framework::events::Row& event : events) {
    const std::string payload = writer.expression(*event.payload);
    if (event.placeholder.empty()) {
      map += fmt::format("  {}: {};\n", member_name(event.name), payload);
    } else {
      map += fmt::format("  // {}{}\n  [name: `{}${{string}}`]: {};\n", event.name, event.placeholder,
                         event.name, payload);
    }
  }
  map += "}\n";
  if (!globals.empty()) {
    map +=
        "\n// What the host puts on the page's window before any of its scripts runs.\nexport interface "
        "PageGlobals {\n";
    for (const auto& global : globals) {
      map += fmt::format("  {}: {};\n", member_name(global.name), writer.expression(*global.type));
    }
    map += "}\n";
  }
  return writer.finish(std::move(map));
}

std::expected<std::string, std::string> module() {
  std::vector<framework::events::Row> events(client::events::Table::kRows.begin(),
                                             client::events::Table::kRows.end());
  events.insert(events.end(), framework::events::Own::kRows.begin(), framework::events::Own::kRows.end());
  return typescript(pellum_app_lib::dispatcher::commands(), events, pellum_app_lib::kPageGlobals);
}

}  // namespace ui_types
