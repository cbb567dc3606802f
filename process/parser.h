#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/models.h"
#include "process/error.h"

// Launch commands: shell-style words with leading environment assignments, and the launch templates.
namespace process {

// How paths are written on the platform a command runs on.
enum class PathFlavour { Posix, Windows };

PathFlavour path_flavour(database::Platform host);
bool is_path_separator(char c, PathFlavour flavour);
// Joins as the platform does: an absolute `path` replaces `dir`.
std::string join_path(std::string_view dir, std::string_view path, PathFlavour flavour);

struct ParsedCommand {
  std::vector<std::string> env;  // Each holds a "=".
  std::string command;
  std::vector<std::string> args;

  bool operator==(const ParsedCommand&) const = default;

  void join_command_path(std::string_view dir, PathFlavour flavour);
  // Every word shell-quoted, separated by single blanks; parsing it gives this value back.
  std::string to_command_line() const;
  // The command made absolute when it names a file in `install_dir`; otherwise left for the search path.
  void resolve_local_command(const std::filesystem::path& install_dir);
  std::string debug() const;
};

// Fails with "missing closing quote" or "Cannot parse launch". A leading word whose text before its first
// "=" holds a path separator is the command, so a joined path never turns into an assignment.
ProcessResult<ParsedCommand> parse_launch_command(std::string_view line,
                                                  PathFlavour flavour = PathFlavour::Posix);

// The word as the shell reads it back.
std::string quote_word(std::string_view word);

// Name and value of "NAME=value"; the value keeps every later "=".
std::pair<std::string, std::string> split_env_assignment(std::string_view word);

// Puts `rom` in place of every "{rom}".
void replace_rom_placeholder(std::vector<std::string>& words, std::string_view rom);

struct TemplateVariables {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> named;
};

TemplateVariables build_template_variables(std::string command_line, std::string dir, std::string exe,
                                           std::string abs_exe, std::optional<std::string> rom = {});

// Two passes, so that placeholders in the command line itself are filled too.
ProcessResult<std::string> fill_launch_template(std::string_view launch_template,
                                                const TemplateVariables& variables);

// Stands in for paths that the client computes, so that braces in them are never read as placeholders. Each
// stand-in is unique to one launch and holds nothing that the quoter, the parser or the template reads.
class LiteralTexts {
 public:
  LiteralTexts();

  // `text` itself when it holds no brace.
  std::string protect(std::string text);
  std::string restore(std::string_view text) const;
  void restore(ParsedCommand& command) const;

 private:
  std::string marker_;
  std::vector<std::string> texts_;
};

}  // namespace process
