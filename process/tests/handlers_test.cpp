/*
 * Checks how launch handlers are registered, how one is picked for a host and target, and what
 * command line each makes of a game's own. The tests share a fixture that builds a ProcessManager
 * for a chosen host and puts launcher files into the sandbox, so whether a launcher is found
 * depends on what the test wrote there. Results and errors are both flattened to strings, which
 * lets one table hold successes and failures. No game is launched; the launcher lookup runs
 * against real files and its log lines are compared too.
 */
#include "process/handlers.h"

#include "process/process_manager.h"
#include "testing/sandbox_test.h"

namespace process {
namespace {

using namespace testing;
using client::compat::CompatEnvironment;
using client::compat::CompatOptions;
using enum Platform;

class Handlers : public fakes::SandboxTest {
 protected:
  // A Linux host with the umu launcher in share/, or with none.
  std::shared_ptr<const CompatEnvironment> compat(bool with_launcher = false) {
    if (with_launcher) {
      fakes::put_file(sandbox / "share/umu-run", "#!/bin/sh\n");
      // Without the execute bit the lookup would pass this file over.
      fs::permissions(sandbox / "share/umu-run", fs::perms::owner_all);
    }
    // Without a launcher both folder entries name a path that no test creates. With one, the
    // launcher sits in the second folder, so it is found after a miss in the first.
    return std::make_shared<CompatEnvironment>(CompatOptions{
        true, "", {sandbox / "nowhere", sandbox / (with_launcher ? "share" : "nowhere")}, sandbox / "pfx"});
  }

  // The compat environment is the Linux one whatever the host, so a Windows or macOS manager
  // differs from a Linux one by its host value.
  ProcessManager manager(Platform host, bool with_launcher = false) {
    return ProcessManager(framework::AppBuilder().build(nullptr),
                          {host, sandbox / "logs", compat(with_launcher)});
  }

  std::string selected(const ProcessManager& manager, Platform target,
                       std::optional<std::string> override_id) {
    const auto handler = manager.select_handler(db, target, override_id);
    // The result wraps a pointer, hence the dereference before the arrow. The id is copied into a
    // string of its own.
    return handler ? std::string((*handler)->id()) : handler.error().to_string();
  }

  // Reads the fixture's `version`, so a test sets its launches before calling. The "error: "
  // prefix keeps a failure from passing as a command line.
  std::string transformed(const ProcessHandler& handler, const std::string& line,
                          const DownloadableMetadata& meta = {"g", "v", Linux}) {
    LiteralTexts literal;
    const auto result = handler.transform_command(meta, line, version, "/games/g", db, literal);
    return result ? *result : "error: " + result.error().to_string();
  }

  // The reference is to a handler held by the manager, so the manager must outlive its use. An
  // unknown id throws, which fails the test with the id in the message.
  const ProcessHandler& handler_named(const ProcessManager& manager, std::string_view id) {
    for (const auto& entry : manager.process_handlers()) {
      if (entry.handler->id() == id) return *entry.handler;
    }
    throw std::runtime_error("no handler " + std::string(id));
  }

  // GoogleTest makes a new fixture for each test, so changes to these two do not carry over.
  database::Database db;
  GameVersion version;
};

TEST_F(Handlers, RegistryHoldsTheNineInTheirOrder) {
  std::vector<std::string> rows;
  // The registry lists handlers for other hosts too; the host counts at selection. In the rows 0
  // is Windows, 1 Linux and 2 macOS, so "1 0" is a Linux host running a Windows game.
  const ProcessManager linux_host = manager(Linux);
  for (const auto& entry : linux_host.process_handlers()) {
    // A new builder for each row keeps one handler's flags out of the next row.
    platform::ProcessBuilder builder;
    entry.handler->configure_process(builder);
    rows.push_back(fmt::format("{} {} {} {} | {} | {} | {:x}", static_cast<int>(entry.host),
                               static_cast<int>(entry.target), entry.handler->id(), entry.handler->name(),
                               entry.handler->description(), entry.handler->is_available(db, entry.target),
                               builder.creation_flags));
  }
  // ElementsAre checks count and order as well as text. The two umu-run rows and the muvm row read
  // false because this manager has no launcher.
  EXPECT_THAT(
      rows,
      ElementsAre(
          "0 0 windows-auto Automatic | Detects the file type and launches it directly, or through cmd or "
          "PowerShell. | true | 8000000",
          "0 0 windows-direct Direct executable | Runs the executable directly, without a shell. | true | "
          "8000000",
          "0 0 windows-cmd Command Prompt (cmd) | Launches through cmd.exe. Supports batch files, builtins "
          "and "
          "%VAR% expansion. | true | 8000000",
          "0 0 windows-powershell PowerShell | Runs the command as a PowerShell script (-File). | true | "
          "8000000",
          "1 1 linux-native Native (direct) | Runs the native Linux game directly on the host. | true | 0",
          "1 1 linux-umu Steam Linux Runtime (umu-run) | Runs the native Linux game inside umu-run's Steam "
          "Linux Runtime. | false | 0",
          "2 2 macos Direct | Launches the game directly on macOS. | true | 0",
          "1 0 proton-muvm Proton + muvm (Asahi) | Runs through Proton inside a muvm microVM, for Apple "
          "Silicon / Asahi Linux. | false | 0",
          "1 0 proton-umu Proton (umu-run) | Runs the Windows game through Proton using umu-run. | false | "
          "0"));
}

TEST_F(Handlers, SelectionPrefersAnAvailableOverrideOfTheRightPlatforms) {
  const ProcessManager windows = manager(Windows), linux_plain = manager(Linux);
  // The launcher file made here does not affect linux_plain, whose folders point elsewhere.
  const ProcessManager linux_umu = manager(Linux, true), mac = manager(macOS);
  const std::string unsupported = "This game cannot be played on the current platform";
  // An override that cannot be used is no error: an unknown id, a different letter case, another
  // platform's handler or a missing launcher falls back to the default. It cannot make a target
  // playable either: a Windows host given "macos" for a macOS game still gets the error.
  const struct {
    const ProcessManager& manager;
    Platform target;
    std::optional<std::string> override_id;
    std::string selected;
  } cases[] = {
      {windows, Windows, std::nullopt, "windows-auto"},
      {windows, Windows, "windows-cmd", "windows-cmd"},
      {windows, Windows, "windows-powershell", "windows-powershell"},
      {windows, Windows, "Windows-Cmd", "windows-auto"},
      {windows, Windows, "linux-umu", "windows-auto"},
      {windows, Windows, "macos", "windows-auto"},
      {windows, Windows, "unknown", "windows-auto"},
      {windows, Linux, std::nullopt, unsupported},
      {windows, macOS, "macos", unsupported},
      {linux_plain, Linux, std::nullopt, "linux-native"},
      {linux_plain, Linux, "linux-umu", "linux-native"},
      {linux_umu, Linux, "linux-umu", "linux-umu"},
      {linux_umu, Linux, std::nullopt, "linux-native"},
      {linux_umu, Windows, "proton-umu", unsupported},
      {linux_plain, Windows, std::nullopt, unsupported},
      {linux_plain, macOS, std::nullopt, unsupported},
      {mac, macOS, "windows-auto", "macos"},
  };
  for (const auto& [host, target, override_id, expected] : cases) {
    EXPECT_EQ(selected(host, target, override_id), expected)
        << static_cast<int>(host.current_platform()) << " " << static_cast<int>(target) << " "
        << override_id.value_or("none");
  }
}

TEST_F(Handlers, WindowsCommandsStartDirectlyOrThroughAShell) {
  using enum WindowsLaunchMode;
  // Auto goes by the extension, ignoring case: exe and com start directly, ps1 goes to PowerShell,
  // the rest to cmd. ".exe" counts as a name without an extension, so it goes to cmd. Direct and
  // PowerShell put the game folder before a relative program, while cmd gets the name as written.
  // Leading assignments stay in front: "A=1 run.ps1" becomes 'A=1', then powershell, then the full
  // script path.
  const struct {
    std::string_view line;
    WindowsLaunchMode mode;
    std::string_view wrapped;
  } cases[] = {
      {"Game.EXE -windowed", Auto, R"('D:\Games\Game.EXE' -windowed)"},
      {"start.bat", Auto, "cmd /C start.bat"},
      {"tools/run.ps1 -Fast", Auto,
       R"(powershell -NoProfile -ExecutionPolicy Bypass -File 'D:\Games\tools/run.ps1' -Fast)"},
      {"launcher", Auto, "cmd /C launcher"},
      {"game.", Auto, "cmd /C game."},
      {".exe", Auto, "cmd /C .exe"},
      {"game.exe2", Auto, "cmd /C game.exe2"},
      {"x.COM", Auto, R"('D:\Games\x.COM')"},
      {"bin/..", Auto, "cmd /C bin/.."},
      {"A=1 game.exe", Auto, R"('A=1' 'D:\Games\game.exe')"},
      {"A=1 game.exe", Cmd, "'A=1' cmd /C game.exe"},
      {"A=1 run.ps1", PowerShell,
       R"('A=1' powershell -NoProfile -ExecutionPolicy Bypass -File 'D:\Games\run.ps1')"},
      {R"('C:\Other\game.exe' -x)", Direct, R"('C:\Other\game.exe' -x)"},
      {R"('C:\Other\run.ps1')", Auto,
       R"(powershell -NoProfile -ExecutionPolicy Bypass -File 'C:\Other\run.ps1')"},
      {"game.exe", Cmd, "cmd /C game.exe"},
      {"start.bat", Direct, R"('D:\Games\start.bat')"},
  };
  for (const auto& [line, mode, wrapped] : cases) {
    const auto result = wrap_windows_command(line, "D:\\Games", mode);
    EXPECT_EQ(result.value_or("error"), wrapped) << line;
  }
  // An unclosed quote is reported in each mode, including Cmd, which otherwise passes the program
  // name on unchanged.
  for (const WindowsLaunchMode mode : {Auto, Direct, Cmd, PowerShell}) {
    EXPECT_EQ(wrap_windows_command("game.exe \"x", "D:\\Games", mode).error().to_string(),
              "Invalid arguments in command missing closing quote");
  }
}

TEST_F(Handlers, UmuRunsTheNativeGameWithItsAssignmentsKept) {
  const ProcessManager linux_umu = manager(Linux, true);
  const ProcessHandler& umu = handler_named(linux_umu, "linux-umu");
  // The expected GAMEID=X comes from the second entry: the Windows launch ahead of it is passed
  // over, and the Linux one after it has no id.
  version.launches = {
      {"l1", "first", "a", Windows, "win"}, {"l2", "second", "b", Linux, "X"}, {"l3", "third", "c", Linux}};
  const std::string launcher = (sandbox / "share/umu-run").string();
  const std::string prefix = (sandbox / "pfx/g").string();
  // The handler's assignments come first, then the line's own, then the launcher and the game.
  // Game id g gives the prefix pfx/g.
  EXPECT_EQ(transformed(umu, "'A=1' game -x"),
            fmt::format("'GAMEID=X' 'UMU_NO_PROTON=1' 'WINEPREFIX={}' 'A=1' {} game -x", prefix, launcher));
  // The transform itself creates the prefix folder.
  EXPECT_TRUE(fs::is_directory(prefix));

  version.launches[1].umu_id_override = "";
  EXPECT_THAT(transformed(umu, "game"), StartsWith("'GAMEID=umu-default' "));
  // With no launches to take an id from, the default id is used.
  version.launches.clear();
  EXPECT_THAT(transformed(umu, "game"), StartsWith("'GAMEID=umu-default' "));
  // Three transforms leave one log line: the environment looks the launcher up once and keeps the
  // answer.
  EXPECT_THAT(log.lines("client::compat"), ElementsAre("info: Some(\"" + launcher + "\")"));
}

TEST_F(Handlers, ProtonPreparesThePrefixAndFails) {
  const ProcessManager linux_umu = manager(Linux, true);
  const std::string no_layer =
      "error: No Proton compatibility layer could be found for this tool. Add an override or set your global "
      "default in settings.";
  for (const std::string_view id : {"proton-umu", "proton-muvm"}) {
    // Clearing the folder each round makes the check below prove that this handler created the
    // prefix, not the one before it. The prefix stays behind although the transform fails.
    fs::remove_all(sandbox / "pfx");
    EXPECT_EQ(transformed(handler_named(linux_umu, id), "game.exe", {"w", "v", Windows}), no_layer);
    EXPECT_TRUE(fs::is_directory(sandbox / "pfx/w"));
  }
  // The game id becomes a folder name under pfx, where ".." would lead to the sandbox itself.
  EXPECT_EQ(transformed(handler_named(linux_umu, "linux-umu"), "game", {"..", "v", Linux}),
            R"(error: Invalid game ID "..")");
  // The native handlers hand the line back as it was, with A=1 unquoted, unlike the umu handler.
  EXPECT_EQ(transformed(handler_named(linux_umu, "linux-native"), "A=1 game -x"), "A=1 game -x");
  EXPECT_EQ(transformed(handler_named(manager(macOS), "macos"), "game"), "game");
}

TEST_F(Handlers, UmuLauncherIsLookedUpWithoutRunningAnything) {
  // A file that is there but cannot be run does not count; the search path comes before the folders.
  fakes::put_file(sandbox / "bin/umu-run", "#!/bin/sh\ntouch ran\n");
  fakes::put_file(sandbox / "plain/umu-run", "");
  // A directory of the right name must not count as a launcher, even though directories normally
  // carry execute bits.
  fs::create_directories(sandbox / "dir/umu-run");
  fs::permissions(sandbox / "bin/umu-run", fs::perms::owner_all);
  // Each call builds its own environment, so an answer kept from an earlier lookup cannot be
  // returned.
  const auto found = [&](std::string search_path, std::vector<fs::path> folders) {
    return CompatEnvironment({true, std::move(search_path), std::move(folders), sandbox / "pfx"})
        .umu_launcher_executable();
  };
  const std::string bin = (sandbox / "bin").string(), plain = (sandbox / "plain").string();
  // A hit on the search path gives the bare name, a hit in a folder the full path. Here the file
  // in plain is skipped and bin matches; in the next check the folders dir and plain are skipped
  // before bin.
  EXPECT_EQ(found(plain + "::" + bin, {sandbox / "dir"}), "umu-run");
  EXPECT_EQ(found(plain, {sandbox / "dir", sandbox / "plain", sandbox / "bin"}), bin + "/umu-run");
  EXPECT_EQ(found("", {sandbox / "plain"}), std::nullopt);
  // The script in bin would create this file if the lookup ran it.
  EXPECT_FALSE(fs::exists("ran"));
  EXPECT_THAT(log.lines("client::compat"),
              ElementsAre("info: Some(\"umu-run\")", "info: Some(\"" + bin + "/umu-run\")", "info: None"));

  // The answer has three states: no value when the first option is off, otherwise true or false.
  EXPECT_EQ(CompatEnvironment({false, bin}).umu_available(), std::nullopt);
  EXPECT_EQ(CompatEnvironment({true, plain}).umu_available(), false);
}

}  // namespace
}  // namespace process
