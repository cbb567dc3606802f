/*
 * Pins launch command parsing, writing back, template filling and error texts to exact strings.
 * Most tests walk a table of inputs and expected texts, and two helpers flatten a result or its
 * error into one string, so that good and bad input share a table. A random test checks that
 * writing and parsing undo each other. The test of protected paths runs the longest chain:
 * protect, join, write, fill, parse, restore, in that order. Only the tests of local commands put
 * files in a sandbox.
 */
#include "process/parser.h"

#include <random>

#include "testing/sandbox_test.h"

namespace process {
namespace {

using namespace testing;
using Words = std::vector<std::string>;

// The debug form shows assignments, program and arguments apart, so a word that lands in the wrong
// group fails the comparison even when its text is right.
std::string parsed(std::string_view line, PathFlavour flavour = PathFlavour::Posix) {
  const auto command = parse_launch_command(line, flavour);
  return command ? command->debug() : "error: " + command.error().to_string();
}

std::string filled(std::string_view launch_template, const TemplateVariables& variables) {
  const auto text = fill_launch_template(launch_template, variables);
  return text ? *text : "error: " + text.error().to_string();
}

// Most texts are fixed, but some carry data: an error from the system ends in its number, while
// one made from plain text stands alone, and the opener's detail is printed quoted with its inner
// quotes escaped.
TEST(ProcessErrors, ShowTheirFinishedTexts) {
  const struct {
    ProcessError error;
    std::string_view text;
  } cases[] = {
      {ProcessError::GameNotInstalled{}, "Game not installed"},
      {ProcessError::GameAlreadyRunning{}, "Game already running"},
      {ProcessError::InvalidGameVersion{}, "Invalid game version"},
      {ProcessError::MissingDependency{"g", "v"}, "Missing a required dependency to launch this game: g v"},
      {process_error_from_io(common::IoError::from({2, std::generic_category()})),
       "No such file or directory (os error 2)"},
      {io_error("Game ID not running"), "Game ID not running"},
      {ProcessError::TemplateFormat{"missing argument: foo"},
       "Could not format template: missing argument: foo"},
      {ProcessError::UnsupportedPlatform{}, "This game cannot be played on the current platform"},
      {open_directory_error("Opener", "no \"app\""), R"(Could not open directory: Opener("no \"app\""))"},
      {invalid_arguments("missing closing quote"), "Invalid arguments in command missing closing quote"},
      {ProcessError::NoProtonLayer{},
       "No Proton compatibility layer could be found for this tool. Add an override or set your global "
       "default "
       "in settings."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(ProcessErrors, CopiesShareTheSystemError) {
  std::optional<ProcessError> original =
      process_error_from_io(common::IoError::from({13, std::generic_category()}));
  const ProcessError copy = *original;
  // The original is gone before the copy is read, so a copy that merely pointed into it would fail
  // here.
  original.reset();
  EXPECT_EQ(copy.to_string(), "Permission denied (os error 13)");
}

// Leading words that hold "=" are assignments, the first other word is the program, and everything
// after it is an argument. In "A=1 B=x=y game --opt=v" the scan stops at "game", so "--opt=v" is
// not taken for an assignment. A line that leaves no program is an error, but a quoted empty word
// does count as one.
TEST(LaunchCommands, ParseAsTheShellSplitsWords) {
  const struct {
    std::string_view line, parsed;
  } cases[] = {
      {R"("My Game.sh" -x)", R"(ParsedCommand { env: [], command: "My Game.sh", args: ["-x"] })"},
      {"A=1 B=x=y game --opt=v",
       R"(ParsedCommand { env: ["A=1", "B=x=y"], command: "game", args: ["--opt=v"] })"},
      {"=x x= = game", R"(ParsedCommand { env: ["=x", "x=", "="], command: "game", args: [] })"},
      {R"(game 'it'\''s')", R"(ParsedCommand { env: [], command: "game", args: ["it's"] })"},
      {"game '' \"\"", R"(ParsedCommand { env: [], command: "game", args: ["", ""] })"},
      {"  game\t a\n\nb  ", R"(ParsedCommand { env: [], command: "game", args: ["a", "b"] })"},
      {"game a\rb", R"(ParsedCommand { env: [], command: "game", args: ["a\rb"] })"},
      {"game #comment\n x#y", R"(ParsedCommand { env: [], command: "game", args: ["x#y"] })"},
      {R"(game a\ b \$c d\)", R"(ParsedCommand { env: [], command: "game", args: ["a b", "$c", "d\\"] })"},
      {"game a\\\nb", R"(ParsedCommand { env: [], command: "game", args: ["ab"] })"},
      {R"(game "a\$\`\"\\\x" 'b\c')",
       R"(ParsedCommand { env: [], command: "game", args: ["a$`\"\\\\x", "b\\c"] })"},
      {"game \"a\\\nb\"", R"(ParsedCommand { env: [], command: "game", args: ["ab"] })"},
      // Where a word would begin, a backslash-newline is no word.
      {"game \\\n --fast", R"(ParsedCommand { env: [], command: "game", args: ["--fast"] })"},
      {"A=1 \\\n game", R"(ParsedCommand { env: ["A=1"], command: "game", args: [] })"},
      {"\\\n#c\nx", R"(ParsedCommand { env: [], command: "x", args: [] })"},
      {"game \\\n", R"(ParsedCommand { env: [], command: "game", args: [] })"},
      {"\\\n", "error: Invalid arguments in command Cannot parse launch"},
      {R"(a"b"'c'd)", R"(ParsedCommand { env: [], command: "abcd", args: [] })"},
      {R"('' x)", R"(ParsedCommand { env: [], command: "", args: ["x"] })"},
      {R"(C:\Games\x.exe)", R"(ParsedCommand { env: [], command: "C:Gamesx.exe", args: [] })"},
      {R"('C:\Games\x.exe')", R"(ParsedCommand { env: [], command: "C:\\Games\\x.exe", args: [] })"},
      // A joined path that holds "=" is still the program.
      {"/games/a=b/run.sh A=1", R"(ParsedCommand { env: [], command: "/games/a=b/run.sh", args: ["A=1"] })"},
      {"X=1 dir/a=b", R"(ParsedCommand { env: ["X=1"], command: "dir/a=b", args: [] })"},
      {R"('a\b=c' game)", R"(ParsedCommand { env: ["a\\b=c"], command: "game", args: [] })"},
      {"", "error: Invalid arguments in command Cannot parse launch"},
      {"# only a comment", "error: Invalid arguments in command Cannot parse launch"},
      {"A=1 B=2", "error: Invalid arguments in command Cannot parse launch"},
      {"game \"open", "error: Invalid arguments in command missing closing quote"},
      {"game 'open", "error: Invalid arguments in command missing closing quote"},
      {"game \"ends\\", "error: Invalid arguments in command missing closing quote"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(parsed(line), expected) << line;

  // On Windows the backslash is a path separator, and a separator before the "=" makes the word a
  // program. The same line in the table above, read as Posix, gives an assignment to the name
  // "a\b".
  EXPECT_EQ(parsed(R"('a\b=c' game)", PathFlavour::Windows),
            R"(ParsedCommand { env: [], command: "a\\b=c", args: ["game"] })");
}

// Words with "=" are quoted although this parser would read them bare, while braces stay bare. An
// empty word has to be written as two quotes, or it would vanish from the line.
TEST(LaunchCommands, WriteBackQuotedOnlyWhereNeeded) {
  const struct {
    ParsedCommand command;
    std::string_view line;
  } cases[] = {
      {{{}, "My Game.sh", {"-x"}}, "'My Game.sh' -x"},
      {{{"A=1", "B=x=y"}, "game", {"--opt=v"}}, "'A=1' 'B=x=y' game '--opt=v'"},
      {{{}, "game", {"it's", "", "{dir}", "a!^]"}}, R"(game 'it'\''s' '' {dir} a!^])"},
      {{{}, "", {}}, "''"},
  };
  for (const auto& [command, line] : cases) {
    EXPECT_EQ(command.to_command_line(), line);
    // The exact text alone would not show that it still means the same command, so it is also read
    // back.
    EXPECT_EQ(parse_launch_command(line), command);
  }
  // The leading "a" puts the character inside a word. Even "a#" must come back quoted, though the
  // parser starts a comment only where a word would begin.
  for (const char c : std::string_view("\t\n \"#$%&'()*;<=>?[\\`|~"))
    EXPECT_NE(quote_word(std::string("a") + c), std::string("a") + c) << c;
}

// Whatever a command holds, writing it and parsing it again gives it back.
TEST(LaunchCommands, RoundTripThroughTheirCommandLine) {
  // The seed is fixed so that a failing command turns up again on the next run.
  std::mt19937 random(7);
  // Letters are drawn byte by byte, so the two bytes of the last one can be parted and words need
  // not be valid UTF-8.
  constexpr std::string_view kAlphabet = "ab=/\\ \t\n'\"#$`|;&<>(){}*?[]~%!\r-_.\x01\xc3\xa9";
  const auto word = [&] {
    std::string text;
    // Sizes run from 0 to 7, so empty words occur too.
    for (std::size_t size = random() % 8; size > 0; --size) text += kAlphabet[random() % kAlphabet.size()];
    return text;
  };
  // A run of separators; one that must part two words holds a blank.
  const auto blanks = [&](bool parting) {
    // The backslash-newline must stay last: the draw for a parting blank takes the first three
    // pieces only.
    constexpr std::string_view kPieces[] = {" ", "\t", "\n", "\\\n"};
    std::vector<std::string_view> run;
    for (std::size_t size = random() % 4; size > 0; --size)
      run.push_back(kPieces[random() % std::size(kPieces)]);
    // A run of nothing but backslash-newlines would join its neighbours, as "a\", newline, "b"
    // gives "ab". One true blank at a random place in the run keeps the words apart.
    if (parting) run.insert(run.begin() + random() % (run.size() + 1), kPieces[random() % 3]);
    std::string text;
    for (const std::string_view piece : run) text += piece;
    return text;
  };
  // Both flavours are needed because they differ in which characters are separators, and so in
  // which words count as assignments.
  for (const PathFlavour flavour : {PathFlavour::Posix, PathFlavour::Windows}) {
    for (int i = 0; i < 3000; ++i) {
      ParsedCommand command;
      for (std::size_t n = random() % 3; n > 0; --n) {
        std::string name = word();
        // A name with "=" would still parse, but one with a separator would turn the word into the
        // program. Erasing may leave the name empty, which is allowed: "=x" is an assignment. The
        // value is left as drawn.
        std::erase_if(name, [&](char c) { return c == '=' || is_path_separator(c, flavour); });
        command.env.push_back(name + "=" + word());
      }
      // A program such as "a=b" would be read as an assignment, so it is drawn again. "/a=b" may
      // stay, because a separator stands before its "=".
      do command.command = word();
      while (command.command.find('=') != std::string::npos && !command.command.starts_with('/'));
      // Arguments need no such limits, since nothing after the program is taken for an assignment.
      for (std::size_t n = random() % 4; n > 0; --n) command.args.push_back(word());

      const std::string line = command.to_command_line();
      // An assertion, not an expectation: the first bad command ends the test instead of being
      // followed by thousands more.
      ASSERT_EQ(parse_launch_command(line, flavour), command) << line;

      // The same words between other blanks, backslash-newlines among them, which are no blank of their own.
      std::vector<std::string> words = command.env;
      // The order must be that of the command line: assignments, program, arguments.
      words.push_back(command.command);
      words.insert(words.end(), command.args.begin(), command.args.end());
      std::string spaced = blanks(false);
      // The last word is known by its address, not its text, since an equal word may stand
      // earlier. This needs the loop variable to be a reference. Only after the last word may the
      // run hold no blank.
      for (const std::string& each : words) spaced += quote_word(each) + blanks(&each != &words.back());
      ASSERT_EQ(parse_launch_command(spaced, flavour), command) << spaced;
    }
  }
}

// Only the first "=" parts name and value, so a value may hold more of them, and either side may
// be empty.
TEST(LaunchCommands, SplitAssignmentsAtTheFirstEquals) {
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(split_env_assignment("A=b=c"), Split("A", "b=c"));
  EXPECT_EQ(split_env_assignment("A="), Split("A", ""));
  EXPECT_EQ(split_env_assignment("=x"), Split("", "x"));
}

// A path that is absolute in its flavour replaces the folder. A Windows path that has a root but
// no drive keeps the folder's drive, so "D:\Games" and "\x.exe" give "D:\x.exe". An empty folder
// adds no separator, which would turn "run.sh" into a path from the root.
TEST(LaunchCommands, JoinPathsAsTheirPlatformDoes) {
  const struct {
    std::string_view dir, path;
    PathFlavour flavour;
    std::string_view joined;
  } cases[] = {
      {"/games/g", "run.sh", PathFlavour::Posix, "/games/g/run.sh"},
      {"/games/g/", "bin/run.sh", PathFlavour::Posix, "/games/g/bin/run.sh"},
      {"/games/g", "/usr/bin/env", PathFlavour::Posix, "/usr/bin/env"},
      {"", "run.sh", PathFlavour::Posix, "run.sh"},
      {"D:\\Games", "Game.EXE", PathFlavour::Windows, "D:\\Games\\Game.EXE"},
      {"D:\\Games\\", "tools/run.ps1", PathFlavour::Windows, "D:\\Games\\tools/run.ps1"},
      {"D:\\Games", "C:\\Other\\x.exe", PathFlavour::Windows, "C:\\Other\\x.exe"},
      {"D:\\Games", "\\\\server\\share\\x.exe", PathFlavour::Windows, "\\\\server\\share\\x.exe"},
      {"D:\\Games", "\\x.exe", PathFlavour::Windows, "D:\\x.exe"},
      {"D:\\Games", "/x.exe", PathFlavour::Windows, "D:/x.exe"},
  };
  for (const auto& [dir, path, flavour, joined] : cases) EXPECT_EQ(join_path(dir, path, flavour), joined);
}

// Gives the test below a suite name of its own on top of the sandbox fixture.
class ResolvedCommands : public fakes::SandboxTest {};

TEST_F(ResolvedCommands, BecomeAbsoluteOnlyForFilesOfTheInstallFolder) {
  fakes::put_file(sandbox / "game/run.sh", "");
  // The file inside makes "data" a folder, to show that an existing name is not enough: it must be
  // a file.
  fakes::put_file(sandbox / "game/data/x", "");
  const struct {
    std::string_view command, resolved;
  } cases[] = {
      {"run.sh", "game/run.sh"},
      {"cmd", ""},
      {"data", ""},
  };
  for (const auto& [word, resolved] : cases) {
    ParsedCommand command{{}, std::string(word), {}};
    command.resolve_local_command(sandbox / "game");
    // An empty second column means that the word must come through unchanged.
    EXPECT_EQ(command.command, resolved.empty() ? std::string(word) : (sandbox / resolved).string());
  }
  // The matcher also fixes the number and order of the lines: one for each command, whether it was
  // resolved or not.
  EXPECT_THAT(log.lines("process::parser"),
              ElementsAre("info: resolved local command 'run.sh' to absolute path '" +
                              (sandbox / "game/run.sh").string() + "'",
                          "info: command 'cmd' is not a local file in '" + (sandbox / "game").string() +
                              "', leaving as-is for PATH resolution",
                          StartsWith("info: command 'data' is not a local file")));
}

// Text brought in by the first pass is filled once more, but not text brought in by the second.
// With the command line "run {exe} {}", the template "{}" first becomes that line. The second pass
// then turns "{exe}" into "run" and "{}" into the line again, whose own braces stay.
TEST(LaunchTemplates, FillTwiceWithTheLaunchValues) {
  const TemplateVariables variables = build_template_variables("game.exe", "/g", "game.exe", "/g/game.exe");
  // Braces around anything but a number or a name are plain text, and so is a lone brace. Numbers
  // go by value, so "{00}" is argument 0, and one too long for an integer is reported with its
  // digits as written. Letters outside ASCII count as part of a name.
  const struct {
    std::string_view launch_template, filled;
  } cases[] = {
      {"{}", "game.exe"},
      {"{} -windowed", "game.exe -windowed"},
      {"{0} {dir} '{abs_exe}' {exe}", "game.exe /g '/g/game.exe' game.exe"},
      {"{00}", "game.exe"},
      {"{{}}", "{game.exe}"},
      {"{ dir} {a-b} {", "{ dir} {a-b} {"},
      {"{} {}", "error: Could not format template: missing argument: 1"},
      {"{2}", "error: Could not format template: missing argument: 2"},
      {"{99999999999999999999999}",
       "error: Could not format template: missing argument: 99999999999999999999999"},
      {"{rom}", "error: Could not format template: missing argument: rom"},
      {"{foo}", "error: Could not format template: missing argument: foo"},
      {"{d\xc3\xa9j\xc3\xa0}", "error: Could not format template: missing argument: d\xc3\xa9j\xc3\xa0"},
  };
  for (const auto& [launch_template, expected] : cases)
    EXPECT_EQ(filled(launch_template, variables), expected);

  // The second pass fills what the command line itself carries.
  EXPECT_EQ(filled("{}", build_template_variables("run {exe} {}", "/g", "run", "/g/run")),
            "run run run {exe} {}");
  // The template itself is fine here. The unknown name comes from the command line and is met only
  // in the second pass.
  EXPECT_EQ(filled("{}", build_template_variables("run {foo}", "/g", "run", "/g/run")),
            "error: Could not format template: missing argument: foo");
  // The ROM path is the optional last argument. Without it "{rom}" is a missing argument, as in
  // the table.
  EXPECT_EQ(filled("{rom}", build_template_variables("x", "/g", "x", "/g/x", "/r.bin")), "/r.bin");
}

// A folder may have braces in its name. Filled in as it stands, "{foo}" would be taken for a
// variable and fail the launch.
TEST(LaunchTemplates, NeverReadBracesOfProtectedPaths) {
  LiteralTexts literal;
  const std::string dir = literal.protect("/games/{foo}");
  // A path without braces needs no protection and comes back as it was.
  EXPECT_EQ(literal.protect("/games/plain"), "/games/plain");

  ParsedCommand command{{}, "run.sh", {"{dir}"}};
  // Joined with the protected folder, so that the program's path, which is filled in as
  // "{abs_exe}" too, carries the same protection.
  command.join_command_path(dir, PathFlavour::Posix);
  const std::string line = command.to_command_line();
  const auto filled =
      fill_launch_template("{} {abs_exe}", build_template_variables(line, dir, "run.sh", command.command));
  ASSERT_TRUE(filled);
  auto final = parse_launch_command(*filled).value();
  // Restoring comes last, after both passes and the splitting into words, so neither ever reads
  // the real path.
  literal.restore(final);
  EXPECT_EQ(final, (ParsedCommand{{}, "/games/{foo}/run.sh", {"/games/{foo}", "/games/{foo}/run.sh"}}));
  // Protected texts are known only to the object that made them; another one changes nothing.
  EXPECT_EQ(LiteralTexts().restore(*filled), *filled);
}

// The value holds "{rom}" itself, so this also shows that inserted text is not searched again.
TEST(RomPlaceholders, AreReplacedEverywhere) {
  Words words{"--rom={rom}:{rom}", "{ro}", "x"};
  replace_rom_placeholder(words, "/g/{rom}.bin");
  EXPECT_THAT(words, ElementsAre("--rom=/g/{rom}.bin:/g/{rom}.bin", "{ro}", "x"));
}

}  // namespace
}  // namespace process
