/*
 * Gives each process error its text and builds the errors that carry a cause. The text is chosen
 * by visiting the variant; the factories wrap the cause in a shared pointer to const, so copies of
 * an error share one cause.
 */
#include "process/error.h"

#include <fmt/core.h>

#include "common/overloaded.h"
#include "common/text.h"

namespace process {

std::string OpenFailure::debug() const { return fmt::format("{}({})", kind, common::debug_quoted(message)); }

std::string ProcessError::to_string() const {
  using S = std::string;
  // One handler per alternative: std::visit does not compile when an alternative has none that
  // accepts it, so a new error cannot go without a text.
  const common::Overloaded text{
      [](GameNotInstalled) -> S { return "Game not installed"; },
      [](GameAlreadyRunning) -> S { return "Game already running"; },
      [](InvalidGameVersion) -> S { return "Invalid game version"; },
      [](const MissingDependency& e) -> S {
        return fmt::format("Missing a required dependency to launch this game: {} {}", e.game_id,
                           e.version_id);
      },
      [](const Io& e) -> S { return e.error->message; },
      [](const TemplateFormat& e) -> S { return "Could not format template: " + e.message; },
      [](UnsupportedPlatform) -> S { return "This game cannot be played on the current platform"; },
      [](const OpenDirectory& e) -> S { return "Could not open directory: " + e.failure->debug(); },
      [](const InvalidCommandArguments& e) -> S { return "Invalid arguments in command " + e.message; },
      [](NoProtonLayer) -> S {
        return "No Proton compatibility layer could be found for this tool. Add an override or set your "
               "global default in settings.";
      },
  };
  return std::visit(text, variant_);
}

// The Io handler in to_string() reads through this pointer without a test, so an Io error must
// hold one that is not null.
ProcessError process_error_from_io(common::IoError error) {
  return ProcessError::Io{std::make_shared<const common::IoError>(std::move(error))};
}

ProcessError io_error(std::string message) {
  return process_error_from_io(common::IoError::other(std::move(message)));
}

// to_string() shows the two parts as kind(message), with the message quoted.
ProcessError open_directory_error(std::string kind, std::string message) {
  return ProcessError::OpenDirectory{
      std::make_shared<const OpenFailure>(std::move(kind), std::move(message))};
}

}  // namespace process
