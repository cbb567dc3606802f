/*
 * Turns a parsed launch command line into the one a given host needs for a given target, and lists
 * these ways in order of preference. Each handler takes a line and gives back a line, which the
 * process manager parses again, so a rewrite has to survive quoting and splitting. The Windows
 * handlers share wrap_windows_command and differ only in their mode, while the umu and Proton
 * handlers share the compat environment and prepare a prefix folder per game. Paths computed here
 * go through the caller's LiteralTexts, because the rewritten line is later read as a template.
 */
#include "process/handlers.h"

#include <fmt/core.h>

#include <algorithm>

#include "common/files.h"
#include "common/text.h"
#include "common/try.h"

namespace process {
namespace {

using client::compat::CompatEnvironment;

// Picks the mode from the last path part of the command, ignoring case: "tools\run.PS1" gives
// PowerShell, "game.exe" gives Direct, and "run.bat" or a bare "echo" gives Cmd. Cmd is the answer
// for whatever is not recognised. Trailing separators are dropped first, but a lone "/" stays and
// leaves an empty file name.
WindowsLaunchMode mode_by_extension(std::string_view command) {
  while (command.size() > 1 && (command.back() == '/' || command.back() == '\\')) command.remove_suffix(1);
  const std::size_t slash = command.find_last_of("/\\");
  std::string_view file = slash == command.npos ? command : command.substr(slash + 1);
  // A drive can sit directly before the name, as in "C:setup.exe". It is cut off only when there
  // is no separator, since otherwise the substr above has already removed it.
  if (file.size() >= 2 && common::is_ascii_letter(file[0]) && file[1] == ':' && slash == command.npos) {
    file.remove_prefix(2);
  }
  if (file.empty() || file == "..") return WindowsLaunchMode::Cmd;
  const std::size_t dot = file.rfind('.');
  // A dot in first place starts a name, not an extension, so ".exe" goes to Cmd just as "game"
  // does.
  if (dot == file.npos || dot == 0) return WindowsLaunchMode::Cmd;
  const std::string_view extension = file.substr(dot + 1);
  if (extension.empty() || !common::is_utf8(extension)) return WindowsLaunchMode::Cmd;
  const std::string lower = common::to_ascii_lower(extension);
  if (lower == "ps1") return WindowsLaunchMode::PowerShell;
  if (lower == "exe" || lower == "com") return WindowsLaunchMode::Direct;
  return WindowsLaunchMode::Cmd;
}

// Holds the three descriptive texts and the defaults: available everywhere, with nothing to add to
// the process. Derived classes supply transform_command and override the defaults where they
// differ.
class Handler : public ProcessHandler {
 public:
  constexpr Handler(std::string_view id, std::string_view name, std::string_view description)
      : id_(id), name_(name), description_(description) {}

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  bool is_available(const Database&, Platform) const override { return true; }
  void configure_process(platform::ProcessBuilder&) const override {}

 private:
  // Views, not copies: the text passed to the constructor must outlive the handler. The string
  // literals used in this file do.
  std::string_view id_, name_, description_;
};

class WindowsHandler final : public Handler {
 public:
  WindowsHandler(WindowsLaunchMode mode, std::string_view id, std::string_view name,
                 std::string_view description)
      : Handler(id, name, description), mode_(mode) {}

  ProcessResult<std::string> transform_command(const DownloadableMetadata&, std::string line,
                                               const GameVersion&, std::string_view working_dir,
                                               const Database&, LiteralTexts&) const override {
    return wrap_windows_command(line, working_dir, mode_);
  }
  void configure_process(platform::ProcessBuilder& process) const override {
    // Keeps a console program, such as the cmd or powershell wrapper, from opening a console
    // window of its own.
    process.creation_flags = CREATE_NO_WINDOW;
  }

 private:
  WindowsLaunchMode mode_;
};

// For hosts that run the target natively: the line passes through as it came, and the launch
// template is still applied to it afterwards.
class Unchanged final : public Handler {
 public:
  using Handler::Handler;
  ProcessResult<std::string> transform_command(const DownloadableMetadata&, std::string line,
                                               const GameVersion&, std::string_view, const Database&,
                                               LiteralTexts&) const override {
    return line;
  }
};

// Makes the game's prefix folder and returns its path, protected when it holds braces. The id
// becomes part of that path, so it is checked before prefix_of sees it. A failure here ends the
// launch before any process exists.
ProcessResult<std::string> create_prefix(const CompatEnvironment& compat, const DownloadableMetadata& meta,
                                         LiteralTexts& literal) {
  if (!common::is_safe_path_component(meta.id)) return std::unexpected(invalid_game_id(meta.id));
  const auto prefix = compat.prefix_of(meta.id);
  if (auto created = common::create_directories(prefix); !created) {
    return std::unexpected(process_error_from_io(std::move(created.error())));
  }
  return literal.protect(prefix.string());
}

class UmuRuntime final : public Handler {
 public:
  UmuRuntime(std::shared_ptr<const CompatEnvironment> compat)
      : Handler("linux-umu", "Steam Linux Runtime (umu-run)",
                "Runs the native Linux game inside umu-run's Steam Linux Runtime."),
        compat_(std::move(compat)) {}

  ProcessResult<std::string> transform_command(const DownloadableMetadata& meta, std::string line,
                                               const GameVersion& version, std::string_view, const Database&,
                                               LiteralTexts& literal) const override {
    std::string umu_id = "umu-default";
    const auto first =
        std::ranges::find(version.launches, meta.target_platform, &database::LaunchConfiguration::platform);
    // An empty override counts as none and leaves the default id in place.
    if (first != version.launches.end() && first->umu_id_override && !first->umu_id_override->empty()) {
      umu_id = *first->umu_id_override;
    }
    TRY(const std::string prefix, create_prefix(*compat_, meta, literal));
    const auto& launcher = compat_->umu_launcher_executable();
    if (!launcher) return std::unexpected(io_error("the umu launcher umu-run could not be found"));

    // The game's own assignments stay assignments, set before the launcher starts.
    TRY(ParsedCommand game, parse_launch_command(line));
    // The game's command becomes the launcher's first argument. With the default id, "A=1 ./game
    // -x" turns into the assignments GAMEID=umu-default, UMU_NO_PROTON=1, WINEPREFIX=<prefix> and
    // A=1, then the launcher, "./game" and "-x".
    ParsedCommand wrapped{{"GAMEID=" + umu_id, "UMU_NO_PROTON=1", "WINEPREFIX=" + prefix},
                          literal.protect(*launcher),
                          {std::move(game.command)}};
    wrapped.env.insert(wrapped.env.end(), game.env.begin(), game.env.end());
    wrapped.args.insert(wrapped.args.end(), game.args.begin(), game.args.end());
    return wrapped.to_command_line();
  }
  bool is_available(const Database&, Platform) const override { return compat_->umu_available() == true; }

 private:
  std::shared_ptr<const CompatEnvironment> compat_;
};

// Proton through umu has no command form here, so it only prepares the prefix and fails.
ProcessResult<std::string> proton_umu(const CompatEnvironment& compat, const DownloadableMetadata& meta,
                                      LiteralTexts& literal) {
  TRY(const std::string prefix, create_prefix(compat, meta, literal));
  return std::unexpected(ProcessError::NoProtonLayer{});
}

class ProtonUmu final : public Handler {
 public:
  ProtonUmu(std::shared_ptr<const CompatEnvironment> compat)
      : Handler("proton-umu", "Proton (umu-run)", "Runs the Windows game through Proton using umu-run."),
        compat_(std::move(compat)) {}

  ProcessResult<std::string> transform_command(const DownloadableMetadata& meta, std::string,
                                               const GameVersion&, std::string_view, const Database&,
                                               LiteralTexts& literal) const override {
    return proton_umu(*compat_, meta, literal);
  }
  // It can never start a game, so a Windows version is not offered on a host that only has this.
  bool is_available(const Database&, Platform) const override { return false; }

 private:
  std::shared_ptr<const CompatEnvironment> compat_;
};

class ProtonMuvm final : public Handler {
 public:
  ProtonMuvm(std::shared_ptr<const CompatEnvironment> compat)
      : Handler("proton-muvm", "Proton + muvm (Asahi)",
                "Runs through Proton inside a muvm microVM, for Apple Silicon / Asahi Linux."),
        compat_(std::move(compat)) {}

  ProcessResult<std::string> transform_command(const DownloadableMetadata& meta, std::string,
                                               const GameVersion&, std::string_view, const Database&,
                                               LiteralTexts& literal) const override {
    TRY(const std::string line, proton_umu(*compat_, meta, literal));
    constexpr std::string_view kLauncher = "umu-run";
    const std::size_t split = line.find(kLauncher);
    if (split == line.npos) return std::unexpected(invalid_arguments(line));
    std::string_view head = std::string_view(line).substr(0, split);
    std::string_view rest = std::string_view(line).substr(split + kLauncher.size());
    rest = rest.substr(0, rest.find(kLauncher));
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.remove_suffix(1);
    return fmt::format("{} muvm -- umu-run{}", head, rest);
  }
  bool is_available(const Database&, Platform) const override { return false; }

 private:
  std::shared_ptr<const CompatEnvironment> compat_;
};

}  // namespace

ProcessError invalid_game_id(std::string_view game_id) {
  return io_error("Invalid game ID " + common::debug_quoted(game_id));
}

// Leading assignments stay in front of whichever program is started, because only the command and
// its arguments are rewritten. Parsing uses the Windows flavour, so a backslash before a "=" marks
// a path and not an assignment.
ProcessResult<std::string> wrap_windows_command(std::string_view line, std::string_view install_dir,
                                                WindowsLaunchMode mode) {
  constexpr PathFlavour kFlavour = PathFlavour::Windows;
  TRY(ParsedCommand command, parse_launch_command(line, kFlavour));
  // Auto must be resolved before the switch, whose default branch stands for Direct.
  if (mode == WindowsLaunchMode::Auto) mode = mode_by_extension(command.command);
  switch (mode) {
    case WindowsLaunchMode::Cmd:
      // The old command is copied into the arguments before it is overwritten below. "run.bat x"
      // becomes "cmd /C run.bat x"; the name is not joined to the folder, so builtins keep
      // working.
      command.args.insert(command.args.begin(), {"/C", command.command});
      command.command = "cmd";
      break;
    case WindowsLaunchMode::PowerShell:
      // The script gets its full path before it is handed to -File, so finding it does not depend
      // on the working directory. A path that is already absolute stays as it is.
      command.join_command_path(install_dir, kFlavour);
      command.args.insert(command.args.begin(),
                          {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", command.command});
      command.command = "powershell";
      break;
    default: command.join_command_path(install_dir, kFlavour); break;
  }
  return command.to_command_line();
}

// The order is behaviour: select_handler takes the first entry that fits. Without an override,
// "windows-auto" therefore serves Windows and "linux-native" serves Linux games, and the umu
// runtime behind it is reached only by its id.
std::vector<ProcessHandlerEntry> build_process_handlers(std::shared_ptr<const CompatEnvironment> compat) {
  using enum Platform;
  using enum WindowsLaunchMode;
  std::vector<ProcessHandlerEntry> entries;
  const auto add = [&](Platform host, Platform target, std::unique_ptr<const ProcessHandler> handler) {
    entries.push_back({host, target, std::move(handler)});
  };
  // The array ends with this function, but its views point at string literals, so the handlers
  // built from it may keep them.
  constexpr struct {
    WindowsLaunchMode mode;
    std::string_view id, name, description;
  } kWindows[] = {
      {Auto, "windows-auto", "Automatic",
       "Detects the file type and launches it directly, or through cmd or PowerShell."},
      {Direct, "windows-direct", "Direct executable", "Runs the executable directly, without a shell."},
      {Cmd, "windows-cmd", "Command Prompt (cmd)",
       "Launches through cmd.exe. Supports batch files, builtins and %VAR% expansion."},
      {PowerShell, "windows-powershell", "PowerShell", "Runs the command as a PowerShell script (-File)."},
  };
  for (const auto& windows : kWindows) {
    add(Windows, Windows,
        std::make_unique<WindowsHandler>(windows.mode, windows.id, windows.name, windows.description));
  }
  add(Linux, Linux,
      std::make_unique<Unchanged>("linux-native", "Native (direct)",
                                  "Runs the native Linux game directly on the host."));
  // The three compat handlers share one environment, and each holds a reference that keeps it
  // alive.
  add(Linux, Linux, std::make_unique<UmuRuntime>(compat));
  add(macOS, macOS, std::make_unique<Unchanged>("macos", "Direct", "Launches the game directly on macOS."));
  add(Linux, Windows, std::make_unique<ProtonMuvm>(compat));
  add(Linux, Windows, std::make_unique<ProtonUmu>(compat));
  return entries;
}

}  // namespace process
