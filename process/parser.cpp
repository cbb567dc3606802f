#include "process/parser.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>

#include "common/log.h"
#include "common/text.h"
#include "common/try.h"

namespace process {
namespace {

constexpr common::Logger logger{"process::parser"};

constexpr std::string_view kSeparators = " \t\n";
// Has to cover each character that split_words treats specially, or a quoted word would not read
// back the same. The others matter to a real shell.
constexpr std::string_view kNeedsQuotes = "\t\n \"#$%&'()*;<=>?[\\`|~";

bool is_separator(char c) { return kSeparators.find(c) != kSeparators.npos; }

// The POSIX shell's word rules, without any expansion.
ProcessResult<std::vector<std::string>> split_words(std::string_view line) {
  // An open quote is an error, not a word that ends with the line.
  const auto unclosed = [] { return std::unexpected(invalid_arguments("missing closing quote")); };
  std::vector<std::string> words;
  std::size_t at = 0;
  const std::size_t end = line.size();
  while (at < end) {
    if (is_separator(line[at])) {
      ++at;
      continue;
    }
    // A backslash-newline goes before words are found: it opens no word, and a "#" after it starts a
    // comment.
    if (line.substr(at).starts_with("\\\n")) {
      at += 2;
      continue;
    }
    // Reached only between words, so "a #b" drops the comment while "a#b" stays one word.
    if (line[at] == '#') {
      while (at < end && line[at] != '\n') ++at;
      continue;
    }
    // The word exists before its first character is read, which is how '' yields an empty
    // argument.
    std::string& word = words.emplace_back();
    while (at < end && !is_separator(line[at])) {
      const char c = line[at++];
      // Outside quotes the backslash goes and the next character stays: C:\Games\a.exe reads as
      // "C:Gamesa.exe", so such a path needs quotes. A backslash at the very end is kept, and one
      // before a newline vanishes together with it.
      if (c == '\\') {
        if (at == end) {
          word += '\\';
        } else if (const char next = line[at++]; next != '\n') {
          word += next;
        }
      } else if (c == '\'') {
        const std::size_t close = line.find('\'', at);
        if (close == line.npos) return unclosed();
        word.append(line.substr(at, close - at));
        at = close + 1;
      } else if (c == '"') {
        for (;;) {
          if (at == end) return unclosed();
          const char inner = line[at++];
          if (inner == '"') break;
          if (inner != '\\') {
            word += inner;
            continue;
          }
          if (at == end) return unclosed();
          const char next = line[at++];
          if (next == '\n') continue;
          // Within double quotes a backslash escapes just these four characters and is kept before
          // others: "C:\Games" keeps its backslash, while "\\" gives one.
          if (std::string_view("$`\"\\").find(next) == std::string_view::npos) word += '\\';
          word += next;
        }
      } else {
        word += c;
      }
    }
  }
  return words;
}

// The flavour matters: "a\b=c" is an assignment on Posix and a command on Windows. "/g/a=b" is a
// command on both. An empty name, as in "=x", passes as an assignment.
bool is_assignment(std::string_view word, PathFlavour flavour) {
  const std::size_t equals = word.find('=');
  if (equals == word.npos) return false;
  for (const char c : word.substr(0, equals)) {
    if (is_path_separator(c, flavour)) return false;
  }
  return true;
}

bool has_drive(std::string_view path) {
  return path.size() >= 2 && common::is_ascii_letter(path[0]) && path[1] == ':';
}

bool is_name_character(char32_t c) { return c == '_' || u_isalnum(static_cast<UChar32>(c)); }

// One pass of the template language: "{}", "{N}" and "{name}" are placeholders, any other brace is text.
ProcessResult<std::string> fill_once(std::string_view text, const TemplateVariables& variables) {
  std::string out;
  std::size_t next_position = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == text.npos) break;
    out.append(text.substr(at, open - at));
    std::size_t close = open + 1;
    // Stops at the first character that cannot be in a name. If that is not "}", the brace is
    // plain text and scanning resumes right behind it, so "{a b}" is kept and "{{}}" gives the
    // value between braces.
    while (close < text.size() && text[close] != '}') {
      const auto character = common::first_code_point(text.substr(close));
      if (!character || !is_name_character(character->value)) break;
      close += character->size;
    }
    if (close >= text.size() || text[close] != '}') {
      out += '{';
      at = open + 1;
      continue;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    at = close + 1;

    const std::string* value = nullptr;
    std::string missing(name);
    // "{}" takes the next position, while a number names one and leaves the counter alone. With
    // one positional value, "{} {0}" works and "{} {}" fails with "missing argument: 1".
    if (name.empty() || std::ranges::all_of(name, common::is_ascii_digit)) {
      std::size_t position = next_position;
      if (name.empty()) {
        ++next_position;
        missing = std::to_string(position);
      } else {
        const std::size_t first = name.find_first_not_of('0');
        missing = first == name.npos ? "0" : std::string(name.substr(first));
        // Eighteen digits fit in 64 bits, so stoull cannot overflow. Longer numbers are mapped to
        // the first position past the end and reported as missing. Leading zeros are already gone:
        // "{007}" means 7.
        position = missing.size() > 18 ? variables.positional.size() : std::stoull(missing);
      }
      if (position < variables.positional.size()) value = &variables.positional[position];
    } else if (const auto found = variables.named.find(name); found != variables.named.end()) {
      value = &found->second;
    }
    if (!value) return std::unexpected(ProcessError::TemplateFormat{"missing argument: " + missing});
    out += *value;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

std::string debug_list(const std::vector<std::string>& words) {
  std::string out = "[";
  for (const std::string& word : words) {
    if (out.size() > 1) out += ", ";
    out += common::debug_quoted(word);
  }
  return out + "]";
}

}  // namespace

PathFlavour path_flavour(database::Platform host) {
  return host == database::Platform::Windows ? PathFlavour::Windows : PathFlavour::Posix;
}

bool is_path_separator(char c, PathFlavour flavour) {
  return c == '/' || (c == '\\' && flavour == PathFlavour::Windows);
}

// On Posix, "/g" and "game" give "/g/game". On Windows, "C:\Games" and "\x.exe" give "C:\x.exe",
// while a path with a drive or a leading "\\" replaces the folder. An empty folder adds no
// separator, so a relative path stays relative.
std::string join_path(std::string_view dir, std::string_view path, PathFlavour flavour) {
  const bool rooted = !path.empty() && is_path_separator(path[0], flavour);
  if (flavour == PathFlavour::Posix) {
    if (rooted) return std::string(path);
  } else if (has_drive(path) || path.starts_with("\\\\")) {
    return std::string(path);
  } else if (rooted) {
    // A root without a drive stays on the folder's drive.
    return std::string(has_drive(dir) ? dir.substr(0, 2) : "") + std::string(path);
  }
  std::string joined(dir);
  if (!joined.empty() && !is_path_separator(joined.back(), flavour)) {
    joined += flavour == PathFlavour::Windows ? '\\' : '/';
  }
  return joined.append(path);
}

void ParsedCommand::join_command_path(std::string_view dir, PathFlavour flavour) {
  command = join_path(dir, command, flavour);
}

std::string ParsedCommand::to_command_line() const {
  std::string line;
  const auto add = [&](std::string_view word) {
    // quote_word turns even an empty word into '', so the line is empty only before the first
    // word.
    if (!line.empty()) line += ' ';
    line += quote_word(word);
  };
  for (const std::string& word : env) add(word);
  add(command);
  for (const std::string& word : args) add(word);
  return line;
}

void ParsedCommand::resolve_local_command(const std::filesystem::path& install_dir) {
  const std::string joined = join_path(install_dir.native(), command, PathFlavour::Posix);
  struct stat status {};
  // stat follows links, so a link to a regular file counts, while a folder of the same name does
  // not. An absolute command is checked as it stands, since the join keeps it.
  if (::stat(joined.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    logger.info("resolved local command '{}' to absolute path '{}'", command, joined);
    command = joined;
  } else {
    logger.info("command '{}' is not a local file in '{}', leaving as-is for PATH resolution", command,
                install_dir.native());
  }
}

std::string ParsedCommand::debug() const {
  return fmt::format("ParsedCommand {{ env: {}, command: {}, args: {} }}", debug_list(env),
                     common::debug_quoted(command), debug_list(args));
}

ProcessResult<ParsedCommand> parse_launch_command(std::string_view line, PathFlavour flavour) {
  TRY(std::vector<std::string> words, split_words(line));
  ParsedCommand parsed;
  auto word = words.begin();
  while (word != words.end() && is_assignment(*word, flavour)) parsed.env.push_back(std::move(*word++));
  // Also the result for an empty line, one that holds just a comment, or one with nothing but
  // assignments.
  if (word == words.end()) return std::unexpected(invalid_arguments("Cannot parse launch"));
  parsed.command = std::move(*word++);
  parsed.args.assign(std::make_move_iterator(word), std::make_move_iterator(words.end()));
  return parsed;
}

// Inside single quotes nothing is special but the quote itself, so that one is closed, escaped and
// reopened: it's becomes 'it'\''s'. Without the '' for an empty word, the argument would vanish on
// parsing.
std::string quote_word(std::string_view word) {
  if (word.empty()) return "''";
  if (word.find_first_of(kNeedsQuotes) == word.npos) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + '\'';
}

std::pair<std::string, std::string> split_env_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == word.npos) return {std::string(word), ""};
  return {std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))};
}

void replace_rom_placeholder(std::vector<std::string>& words, std::string_view rom) {
  constexpr std::string_view kPlaceholder = "{rom}";
  for (std::string& word : words) {
    // Continues behind the inserted text. A `rom` such as "/r/{rom}.iso" would otherwise be found
    // again and again.
    for (std::size_t at = 0; (at = word.find(kPlaceholder, at)) != word.npos; at += rom.size()) {
      word.replace(at, kPlaceholder.size(), rom);
    }
  }
}

TemplateVariables build_template_variables(std::string command_line, std::string dir, std::string exe,
                                           std::string abs_exe, std::optional<std::string> rom) {
  TemplateVariables variables;
  // The command line is position 0, reached by "{}" or "{0}". Without a `rom`, a "{rom}" in the
  // template is a missing argument.
  variables.positional.push_back(std::move(command_line));
  variables.named.emplace("dir", std::move(dir));
  variables.named.emplace("exe", std::move(exe));
  variables.named.emplace("abs_exe", std::move(abs_exe));
  if (rom) variables.named.emplace("rom", std::move(*rom));
  return variables;
}

// With the command line "game {dir}" and dir "/g", the template "wrap {}" becomes "wrap game
// {dir}" and then "wrap game /g". A lone brace survives both passes.
ProcessResult<std::string> fill_launch_template(std::string_view launch_template,
                                                const TemplateVariables& variables) {
  TRY(const std::string first, fill_once(launch_template, variables));
  return fill_once(first, variables);
}

LiteralTexts::LiteralTexts() {
  std::random_device random;
  marker_ = fmt::format("\x01{:08x}{:08x}{:08x}{:08x}:", random(), random(), random(), random());
}

std::string LiteralTexts::protect(std::string text) {
  if (text.find_first_of("{}") == text.npos) return text;
  texts_.push_back(std::move(text));
  // The number is the index in texts_, so entries must not be removed or reordered before restore.
  return fmt::format("{}{}\x01", marker_, texts_.size() - 1);
}

std::string LiteralTexts::restore(std::string_view text) const {
  if (texts_.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(marker_, at)) != text.npos;) {
    const std::size_t digits = found + marker_.size();
    const std::size_t close = text.find('\x01', digits);
    std::size_t index = texts_.size();
    // At most nine digits are accepted, which stoul can hold. Anything else leaves the index out
    // of range, and the marker is copied as ordinary text.
    if (close != text.npos && close > digits && close - digits < 10 &&
        std::all_of(text.begin() + digits, text.begin() + close, common::is_ascii_digit)) {
      index = std::stoul(std::string(text.substr(digits, close - digits)));
    }
    if (index >= texts_.size()) {
      out.append(text.substr(at, digits - at));
      at = digits;
      continue;
    }
    out.append(text.substr(at, found - at)).append(texts_[index]);
    at = close + 1;
  }
  return out.append(text.substr(at));
}

// Works word by word on a parsed command, so blanks or quotes in a restored path cannot split it.
void LiteralTexts::restore(ParsedCommand& command) const {
  for (std::string& word : command.env) word = restore(word);
  command.command = restore(command.command);
  for (std::string& word : command.args) word = restore(word);
}

}  // namespace process
