#pragma once

#include <memory>
#include <string>
#include <variant>

#include "common/files.h"

namespace process {

// Why a folder could not be shown: the kind of failure and what the opener said.
struct OpenFailure {
  std::string kind;
  std::string message;

  std::string debug() const;
};

// Every failure of game launching. Its text is what the UI shows; copies share the system errors.
class ProcessError {
 public:
  // clang-format off
  struct GameNotInstalled {};
  struct GameAlreadyRunning {};
  struct InvalidGameVersion {};
  struct MissingDependency { std::string game_id; std::string version_id; };
  struct Io { std::shared_ptr<const common::IoError> error; };
  struct TemplateFormat { std::string message; };
  struct UnsupportedPlatform {};
  struct OpenDirectory { std::shared_ptr<const OpenFailure> failure; };
  struct InvalidCommandArguments { std::string message; };
  struct NoProtonLayer {};
  // clang-format on

  using Variant = std::variant<GameNotInstalled, GameAlreadyRunning, InvalidGameVersion, MissingDependency,
                               Io, TemplateFormat, UnsupportedPlatform, OpenDirectory,
                               InvalidCommandArguments, NoProtonLayer>;

  template <std::convertible_to<Variant> V>
  ProcessError(V variant) : variant_(std::move(variant)) {}

  template <class V>
  const V* as() const {
    return std::get_if<V>(&variant_);
  }
  const Variant& variant() const { return variant_; }

  std::string to_string() const;

 private:
  Variant variant_;
};

ProcessError process_error_from_io(common::IoError error);
// An error of our own making, shown as its message alone.
ProcessError io_error(std::string message);
ProcessError open_directory_error(std::string kind, std::string message);
inline ProcessError invalid_arguments(std::string message) {
  return ProcessError::InvalidCommandArguments{std::move(message)};
}

inline std::string process_error_text(const ProcessError& error) { return error.to_string(); }

template <class T = void>
using ProcessResult = std::expected<T, ProcessError>;

}  // namespace process
