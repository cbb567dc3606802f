#pragma once

#include <expected>
#include <span>
#include <string>

#include "framework/event.h"
#include "src/commands/dispatcher.h"
#include "src/window.h"

// Writes the UI's side of the command and event tables: a TypeScript module with the records that the
// commands read and reply with and the events carry, the map from each command's name to its arguments and
// reply that the UI's invoke is typed by, and the map from each event's name to its payload that its listen
// is typed by.
namespace ui_types {

// Fails when two different types would take one name.
std::expected<std::string, std::string> typescript(
    std::span<const pellum_app_lib::dispatcher::Command> commands,
    std::span<const framework::events::Row> events = {},
    std::span<const pellum_app_lib::PageGlobalType> globals = {});

// The module from the application's tables: its commands, its events and the framework's own, and the page's
// globals.
std::expected<std::string, std::string> module();

// Where the UI keeps the module, from the top of the source tree.
inline constexpr std::string_view kModulePath = "frontend/app/lib/commands.ts";

}  // namespace ui_types
