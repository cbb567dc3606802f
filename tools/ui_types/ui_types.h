#pragma once

#include <expected>
#include <span>
#include <string>

#include "src/commands/dispatcher.h"

// Writes the UI's side of the command table: a TypeScript module with the records that the commands read and
// reply with, and the map from each command's name to its arguments and reply that the UI's invoke is typed
// by.
namespace ui_types {

// Fails when two different types would take one name.
std::expected<std::string, std::string> typescript(
    std::span<const pellum_app_lib::dispatcher::Command> commands);

// Where the UI keeps the module, from the top of the source tree.
inline constexpr std::string_view kModulePath = "frontend/app/lib/commands.ts";

}  // namespace ui_types
