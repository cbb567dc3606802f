/*
 * Launches shell scripts as games through the app's commands and checks what they receive, what
 * they leave in the logs, and what the app reports when they end. The fixture puts scripts and
 * database records in place, installs a process manager with a fake ticket source, and sets a
 * manual clock, so run times and log names are exact. A game usually waits at a named pipe until
 * the test opens it, which lets a test look at the running game first. Each launch is expected to
 * send one event at the start and one at the exit, and helpers count these to know that a game has
 * ended.
 */
#include "src/commands/launch.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "database/file.h"
#include "games/library.h"
#include "process/process_manager.h"
#include "testing/client_test.h"
#include "testing/invoke.h"

namespace pellum_app_lib::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using common::block_on;
using database::Platform;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using fakes::eventually;
using ::process::PROCESS_MANAGER;

constexpr auto kPartner = "7f3c2a90-5d1e-4b8a-9c6f-2e4d8b1a0c57";
// The status is a pair of the stored and the passing state. While the game runs only the second is
// filled; after the exit it is the other way round.
const std::string kStarted =
    R"(update_game/g {"game_id":"g","status":[null,{"type":"Running"}],"version":null})";

// Answers the partner game's ticket requests as a test sets it to.
class FakeTickets final : public ::process::PartnerTicketSource {
 public:
  // Returns a copy of the answer, so one setting serves any number of requests until a test
  // changes it.
  common::Async<::process::PartnerTicketResult> fetch(const std::string& game_id) override {
    asked.push_back(game_id);
    co_return answer;
  }

  // Holds one entry per request, in order and with repeats, so a test can count them.
  std::vector<std::string> asked;
  ::process::PartnerTicketResult answer = std::unexpected(std::string("请先登录托凡"));
};

// A game under test is a folder with scripts plus the database records that install() writes. The
// members declared at the end are ready before the constructor's body runs, so the clock is
// already manual when the process manager is installed.
class Launches : public fakes::ClientTest {
 protected:
  // The host platform is what the process manager believes it runs on. The scripts still run on
  // the real one.
  explicit Launches(Platform host = Platform::Linux) {
    setenv("PARTNER_GAME_ID", kPartner, 1);
    ::process::install_process_manager(
        app.handle,
        {host, data_root / "logs",
         std::make_shared<client::compat::CompatEnvironment>(client::compat::CompatOptions{}), tickets});
    server.api("POST", "playtime/*", fakes::Reply{204});
  }

  // A game counts as ended once its transient status is gone, so a status that a test sets by hand
  // must be cleared by the test too.
  void TearDown() override {
    // Every game a test started must have been seen to end.
    const bool ended = eventually([] { return borrow_data()->applications.transientStatuses.empty(); });
    EXPECT_TRUE(ended);
    // A failed test must not leave its games running, nor what they started.
    if (!ended) {
      // This covers every ID a test tried to launch. For one that is not running, kill only
      // returns an error text, which is dropped.
      for (const std::string& game_id : launched_) static_cast<void>(kill(game_id));
    }
    // Comes last because the kills above still need the app and its database.
    ClientTest::TearDown();
  }

  // An executable script in the game's folder.
  void script(const std::string& game_id, const std::string& name, const std::string& body) {
    const fs::path path = folder(game_id) / name;
    fakes::put_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
  }

  fs::path folder(const std::string& game_id) const { return sandbox / "games" / game_id; }

  // Installs the game, version "v-<id>", for Linux.
  void install(const std::string& game_id, std::vector<database::LaunchConfiguration> launches,
               database::InstalledGameType type = database::install_type::Installed{},
               std::vector<database::SetupConfiguration> setups = {}) {
    fs::create_directories(folder(game_id));
    const std::string version_id = "v-" + game_id;
    const auto db = borrow_data_mut();
    db->applications.gameStatuses[game_id] = database::stored::Installed{type, version_id, folder(game_id)};
    // The game is recorded as a Linux one whatever its launch options say. Tests that need another
    // target change this record afterwards.
    db->applications.installedGameVersion[game_id] = {game_id, version_id, Platform::Linux};
    database::GameVersion version{game_id, version_id};
    version.launches = std::move(launches);
    version.setups = std::move(setups);
    db->applications.gameVersions[version_id] = std::move(version);
  }

  // The index counts only the options that fit the platform, not all those passed to install().
  std::string launch(const std::string& game_id, int index = 0) {
    launched_.insert(game_id);
    return fakes::call_row(app.handle, "launch_game",
                           fmt::format(R"({{"id":"{}","index":{}}})", game_id, index));
  }

  std::string kill(const std::string& game_id) const {
    return fakes::call_row(app.handle, "kill_game", R"({"gameId":")" + game_id + "\"}");
  }

  // A file that a game waits on until the test writes a line into it.
  fs::path gate(const std::string& name) {
    // Opening a named pipe for reading blocks until someone opens it for writing, which is what
    // holds the game at its read line.
    const fs::path path = sandbox / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // Opening for writing blocks in turn until the game has reached its read, so no wait is needed
  // before the call. The temporary stream closes the pipe at the end of the statement.
  static void open_gate(const fs::path& path) { std::ofstream(path) << "go\n"; }

  // Counts every event of the game since the test began, so it only tells the end of a first run.
  [[nodiscard]] bool exited(const std::string& game_id) const {
    return eventually([&] { return app.ui->events("update_game/" + game_id).size() >= 2; });
  }

  std::vector<std::string> log_files(const std::string& game_id) const {
    std::vector<std::string> names;
    if (!fs::exists(data_root / "logs" / game_id)) return names;
    for (const auto& entry : fs::directory_iterator(data_root / "logs" / game_id)) {
      names.push_back(entry.path().filename().string() + " " + fakes::file_text(entry.path()));
    }
    // Directory order is arbitrary. Sorted, the error log comes first, as "-" sorts before ".".
    std::ranges::sort(names);
    return names;
  }

  std::vector<std::string> reported(const std::string& game_id) const {
    std::vector<std::string> bodies;
    // The requests are matched by the game's own path, so reports of other games do not mix in.
    for (const auto& request : server.requests("/api/v1/client/playtime/" + game_id))
      bodies.push_back(request.body);
    return bodies;
  }

  // The manual clock starts at 1800000000, the number that appears in log names, and moves only
  // when a test advances it.
  fakes::ManualClock& clock = fakes::ManualClock::install();
  const std::shared_ptr<FakeTickets> tickets = std::make_shared<FakeTickets>();

 private:
  std::set<std::string> launched_;
};

TEST_F(Launches, RunTheGameInItsFolderWithItsOutputInTheLogs) {
  const fs::path wait = gate("wait");
  script("g", "run.sh",
         fmt::format("pwd; echo \"A=$A B=$B\"; for a in \"$@\"; do echo \"[$a]\"; done; echo oops >&2\n"
                     "read line < '{}'\n",
                     wait.string()));
  // The words before the command are variables, split at their first equals sign: A gets "x=y" and
  // B is empty. The quotes keep "one two" a single argument, and {dir} becomes the install folder.
  install("g", {{"l0", "Play", "A=x=y B= ./run.sh 'one two' {dir}", Platform::Linux}});

  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  EXPECT_THAT(app.ui->events("update_game/g"), ElementsAre(kStarted));
  // Logs are named by the second. With the clock moved on, a second launch that opened logs would
  // have added two files instead of reusing the names.
  clock.advance(1s);
  EXPECT_EQ(launch("g"), "error: Game already running");
  EXPECT_EQ(log_files("g").size(), 2u);

  // 1 s before and 9 s now make the 10 seconds that are reported below.
  clock.advance(9s);
  open_gate(wait);
  ASSERT_TRUE(exited("g"));
  EXPECT_THAT(log_files("g"), ElementsAre("v-g-1800000000-error.log oops\n",
                                          fmt::format("v-g-1800000000.log {0}\nA=x=y B=\n[one two]\n[{0}]\n",
                                                      folder("g").string())));
  EXPECT_THAT(app.ui->events("update_game/g").back(), HasSubstr(R"("status":[{"type":"Installed")"));
  EXPECT_THAT(app.ui->events("update_game/g").back(), HasSubstr(R"(,null],"version":{"gameId":"g")"));
  EXPECT_THAT(app.ui->events("launch_external_error"), IsEmpty());
  // The report is a request of its own and may arrive after the exit event, so it is awaited
  // separately.
  ASSERT_TRUE(eventually([&] { return !reported("g").empty(); }));
  EXPECT_THAT(reported("g"), ElementsAre(R"({"seconds":10})"));
  EXPECT_THAT(log.lines("process::process_manager"),
              Contains("info: launching (in " + folder("g").string() +
                       R"(): ParsedCommand { env: ["A=x=y", "B="], command: ")" +
                       (folder("g") / "./run.sh").string() + R"(", args: ["one two", ")" +
                       folder("g").string() + "\"] }"));
}

TEST_F(Launches, TheGameHoldsOnlyItsStandardStreams) {
  // What a client can hold without close-on-exec: a descriptor that it inherited, and a listening socket.
  const common::File inherited(::open("/dev/null", O_RDONLY));
  ASSERT_GE(inherited.descriptor(), 0);
  std::optional<common::File> listener(common::File(::socket(AF_INET, SOCK_STREAM, 0)));
  sockaddr_in address{
      .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t length = sizeof address;
  // Port 0 lets the system choose a free port. getsockname() then writes the chosen one back into
  // address, which the second bind below uses again.
  ASSERT_EQ(::bind(listener->descriptor(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener->descriptor(), 1), 0);
  ASSERT_EQ(::getsockname(listener->descriptor(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  // Listed by a shell of its own: one that reads a script file holds that file open. The directory that
  // the pattern reads is closed again before its entries are tested.
  const fs::path wait = gate("wait");
  script("g", "run.sh",
         fmt::format("exec sh -c 'for f in /proc/$$/fd/*; do [ -L \"$f\" ] && echo \"${{f##*/}} $(readlink "
                     "\"$f\")\"; done; echo end; read line < \"$0\"' '{}'\n",
                     wait.string()));
  install("g", {{"l0", "Play", "run.sh", Platform::Linux}});
  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  const fs::path logs = data_root / "logs" / "g";
  std::string listed;
  // The listing grows line by line, so it is complete only once "end" has been written.
  ASSERT_TRUE(eventually(
      [&] { return (listed = fakes::file_text(logs / "v-g-1800000000.log")).ends_with("end\n"); }));
  std::vector<std::string> descriptors;
  // Each round reads into a freshly added string. The round that finds no more lines adds an empty
  // one too, which is removed after the loop.
  for (std::istringstream lines(listed); std::getline(lines, descriptors.emplace_back());) {
  }
  descriptors.pop_back();
  EXPECT_THAT(descriptors, ElementsAre(StartsWith("0 "), "1 " + (logs / "v-g-1800000000.log").string(),
                                       "2 " + (logs / "v-g-1800000000-error.log").string(), "end"));

  // Our port is free once we let it go, though the game still runs.
  listener.reset();
  const common::File again(::socket(AF_INET, SOCK_STREAM, 0));
  // Had the game inherited the listening socket, the port would still be taken and this bind would
  // fail.
  EXPECT_EQ(::bind(again.descriptor(), reinterpret_cast<sockaddr*>(&address), length), 0)
      << std::strerror(errno);
  open_gate(wait);
  ASSERT_TRUE(exited("g"));
}

TEST_F(Launches, ShutdownWaitsForTheExitHandlingOfAGameThatEnded) {
  const fs::path wait = gate("wait");
  script("g", "run.sh", fmt::format("read line < '{}'\n", wait.string()));
  install("g", {{"l0", "Play", "run.sh", Platform::Linux}});
  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  // One thread is left while the game runs, and the shutdown below has to bring the count to zero.
  EXPECT_EQ(common::running_threads(), 1);
  open_gate(wait);
  // Called right after the gate opens, with no wait for the exit event. The two events below are
  // checked at once, so the shutdown itself must have waited for the second.
  common::shutdown_runtime();
  EXPECT_EQ(common::running_threads(), 0);
  EXPECT_EQ(app.ui->events("update_game/g").size(), 2u);
  EXPECT_THAT(borrow_data()->applications.transientStatuses, IsEmpty());
}

TEST_F(Launches, SetupRunsFirstAndItsCleanExitIsStored) {
  script("s", "setup.sh", "exit 0\n");
  script("f", "setup.sh", "exit 2\n");
  for (const char* id : {"s", "f"}) {
    // The launch option and the other two setups name scripts that do not exist, so only setup.sh
    // can start: the first setup for this platform. The Windows one before it is passed over.
    install(id, {{"l0", "Play", "missing.sh", Platform::Linux}}, database::install_type::SetupRequired{},
            {{"other.sh", Platform::Windows}, {"setup.sh", Platform::Linux}, {"late.sh", Platform::Linux}});
    // There is no launch option 5. The launch succeeds all the same, since a game that still needs
    // its setup does not use the index.
    EXPECT_EQ(launch(id, 5), R"({"result":"Success"})");
  }
  ASSERT_TRUE(exited("s") && exited("f"));

  // The exit is shown before the write borrow that stored it ends and saves the file.
  const auto type_of = [&](const char* id) {
    // Reads the file and not the database in memory, so it shows what would survive a restart.
    const auto on_disk = database::interface::load_database(data_root / "pellum.db").value().value();
    return std::get<database::stored::Installed>(on_disk.applications.gameStatuses.at(id))
        .install_type.index();
  };
  EXPECT_TRUE(eventually([&] { return type_of("s") == 1u; })) << type_of("s");  // Installed
  EXPECT_EQ(type_of("f"), 0u);                                                  // Still SetupRequired
  // Even the clean exit raises the event: the clock has not moved, so both runs lasted 0 seconds,
  // which counts as a failed start. The two games end in no fixed order.
  EXPECT_THAT(app.ui->events("launch_external_error"),
              UnorderedElementsAre(R"(launch_external_error "s")", R"(launch_external_error "f")"));
  EXPECT_THAT(log.lines("process::process_manager"),
              Contains("warning: pellum detected that the game f may have failed to launch properly"));
}

TEST_F(Launches, KillEndsTheWholeGameAndRepliesAfterItsExit) {
  const fs::path pid_file = sandbox / "helper.pid";
  // The process ID is written to a temporary file and then renamed, so the test cannot read a file
  // that exists but is still empty.
  script("g", "run.sh",
         fmt::format("sleep 1000 & echo $! > '{0}'.tmp; mv '{0}'.tmp '{0}'; wait\n", pid_file.string()));
  install("g", {{"l0", "Play", "run.sh", Platform::Linux}});
  EXPECT_EQ(kill("g"), "error: Game ID not running");

  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }));
  const pid_t helper = std::stoi(fakes::file_text(pid_file));
  // Gives the run a length of 60 seconds, the value that is reported below.
  clock.advance(60s);
  EXPECT_EQ(kill("g"), "null");
  // The helper was in the game's process group; once reaped by init it is gone.
  EXPECT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }));
  ASSERT_TRUE(exited("g"));
  // An exit that the user asked for is no failed launch, although the game ended by a signal.
  EXPECT_THAT(app.ui->events("launch_external_error"), IsEmpty());
  ASSERT_TRUE(eventually([&] { return !reported("g").empty(); }));
  EXPECT_THAT(reported("g"), ElementsAre(R"({"seconds":60})"));
  EXPECT_THAT(log.lines("process::process_manager"), Contains("info: exit status: signal: 9 (SIGKILL)"));
  // The game is no longer listed as running, so a second kill gets the same reply as the one
  // before the launch.
  EXPECT_EQ(kill("g"), "error: Game ID not running");
}

TEST_F(Launches, FailuresChangeNothingButTheirLogFiles) {
  script("g", "run.sh", "exit 0\n");
  // The Windows option is left out of the count, so index 0 means l1, index 1 means l2 and so on
  // up to index 5 for l6. Index 6 lies past the end.
  install("g", {{"l0", "A", "run.sh", Platform::Windows},
                {"l1", "B", "run.sh", Platform::Linux},
                {"l2", "C", "run.sh \"open", Platform::Linux},
                {"l3", "D", "run.sh {foo}", Platform::Linux},
                {"l4", "E", "A=1", Platform::Linux},
                {"l5", "F", "missing.sh", Platform::Linux},
                {"l6", "G", "run.sh", Platform::Linux, std::nullopt,
                 database::LaunchConfigurationEmulator{"e", "emu", "v-emu"}}});
  const struct {
    int index;
    std::string reply;
  } cases[] = {
      {1, "error: Invalid arguments in command missing closing quote"},
      {2, "error: Could not format template: missing argument: foo"},
      {3, "error: Invalid arguments in command Cannot parse launch"},
      {4, "error: No such file or directory (os error 2)"},
      {5, R"({"result":"InstallRequired","data":["emu","v-emu"]})"},
      {6, "error: Game not installed"},
  };
  for (const auto& [index, reply] : cases) EXPECT_EQ(launch("g", index), reply) << index;
  // The clock stands still, so all these launches share one pair of log names. Both files are
  // empty, as no game got as far as running.
  EXPECT_THAT(log_files("g"), ElementsAre("v-g-1800000000-error.log ", "v-g-1800000000.log "));

  EXPECT_EQ(launch("nothing"), "error: Game not installed");
  // The index has to be a whole number that is not negative. Neither 1.0 nor a number in quotes is
  // converted.
  for (const char* index : {"-1", "1.0", "\"1\""}) {
    EXPECT_THAT(fakes::call_row(app.handle, "launch_game", fmt::format(R"({{"id":"g","index":{}}})", index)),
                StartsWith("error: invalid args `index` for command `launch_game`: "))
        << index;
  }
  install("w", {{"l0", "A", "run.exe", Platform::Windows}});
  // install() recorded Linux, so the target is changed here to one that this host cannot run.
  borrow_data_mut()->applications.installedGameVersion["w"].target_platform = Platform::Windows;
  EXPECT_EQ(launch("w"), "error: This game cannot be played on the current platform");
  // The logs are opened before the platform is judged, so even this refusal leaves both files.
  EXPECT_EQ(log_files("w").size(), 2u);
  install("p", {}, database::install_type::PartiallyInstalled{});
  EXPECT_EQ(launch("p"), "error: Game not installed");
  borrow_data_mut()->applications.gameStatuses["p"] = database::stored::Remote{};
  EXPECT_EQ(launch("p"), "error: Game not installed");
  install("v", {});
  // The status still names v-v, but there is no such version any more, which gives a different
  // error from a game that is not installed.
  borrow_data_mut()->applications.gameVersions.clear();
  EXPECT_EQ(launch("v"), "error: Invalid game version");

  install("d", {{"l0", "A", "run.sh", Platform::Linux}});
  database::set_transient_status(borrow_data_mut()->applications.transientStatuses, {"d"},
                                 database::transient::Downloading{"v-d"});
  EXPECT_EQ(launch("d"), "error: Game is downloading");
  // Without this, TearDown would wait for a download that no one ends.
  borrow_data_mut()->applications.transientStatuses.clear();
  // The game ID becomes a folder name below logs, so an ID that would name another folder is
  // refused even if the game is installed.
  for (const char* unsafe : {"..", "a/b"}) {
    install(unsafe, {{"l0", "A", "run.sh", Platform::Linux}});
    EXPECT_THAT(launch(unsafe), StartsWith("error: Invalid game ID"));
  }
  EXPECT_FALSE(fs::exists(data_root / "logs/a"));
  // Not one of the launches in this test got far enough to announce a change.
  EXPECT_THAT(app.ui->events(), IsEmpty());
  EXPECT_TRUE(borrow_data()->applications.transientStatuses.empty());
}

TEST_F(Launches, EmulatorRunsTheGameAsItsRom) {
  script("emu", "emu.sh", "echo \"$X $Y [$1] [$2]\"\n");
  script("g", "game.rom", "");
  // The option is marked for Windows and runs here all the same, so an emulator's option is not
  // held to the platform as a game's own is. {rom} is filled in inside quotes as well as on its
  // own.
  install("emu", {{"e", "Emulate", "X=emu emu.sh '--rom={rom}' {rom}", Platform::Windows}});
  // The emulator entry names option e of the game emu in version v-emu. From the game's own
  // command only the variable and the file are used: Y reaches the emulator, game.rom becomes the
  // full path for {rom}, and the last word is dropped.
  install("g", {{"l0", "Play", "Y=game game.rom ignored", Platform::Linux, std::nullopt,
                 database::LaunchConfigurationEmulator{"e", "emu", "v-emu"}}});
  // Five seconds past the start give the log the name v-g-1800000005.
  clock.advance(5s);
  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  ASSERT_TRUE(exited("g"));
  const std::string rom = (folder("g") / "game.rom").string();
  EXPECT_THAT(log_files("g"), Contains(fmt::format("v-g-1800000005.log emu game [--rom={0}] [{0}]\n", rom)));

  // An emulator that still needs its setup is treated like a missing one: the reply names what has
  // to be installed.
  borrow_data_mut()->applications.gameStatuses["emu"] =
      database::stored::Installed{database::install_type::SetupRequired{}, "v-emu", folder("emu")};
  EXPECT_EQ(launch("g"), R"({"result":"InstallRequired","data":["emu","v-emu"]})");
}

TEST_F(Launches, PartnerGameGetsItsTicketOnlyInItsEnvironment) {
  const fs::path wait = gate("wait");
  script(kPartner, "run.sh",
         fmt::format("echo \"$TOLVANE_MARLOW_SESSION|$TOLVANE_MARLOW_NAME\"\nread line < '{}'\n",
                     wait.string()));
  script("g", "run.sh", "echo \"[$TOLVANE_MARLOW_SESSION]\"\n");
  install(kPartner, {{"l0", "Play", "run.sh", Platform::Linux}});
  install("g", {{"l0", "Play", "run.sh", Platform::Linux}});

  EXPECT_EQ(launch(kPartner), "error: Invalid arguments in command 请先登录托凡");
  // The ticket is asked for before the logs are opened, so this refusal leaves no folder behind.
  EXPECT_FALSE(fs::exists(data_root / "logs" / kPartner));
  tickets->answer = ::process::PartnerTicket{"secret-ticket", "Ann"};
  EXPECT_EQ(launch(kPartner), R"({"result":"Success"})");
  // Asked again even while it runs; the second ticket is not used.
  EXPECT_EQ(launch(kPartner), "error: Game already running");
  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  open_gate(wait);
  ASSERT_TRUE(exited(kPartner) && exited("g"));
  // The refused launch, the started one and the repeated one each asked once. The launch of g did
  // not ask.
  EXPECT_THAT(tickets->asked, ElementsAre(kPartner, kPartner, kPartner));
  EXPECT_THAT(log_files(kPartner), Contains(EndsWith(".log secret-ticket|Ann\n")));
  EXPECT_THAT(log_files("g"), Contains(EndsWith(".log []\n")));
  // The launch line in the log lists the variables that the command sets, so the ticket must not
  // be among them.
  for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("secret-ticket")));
}

TEST_F(Launches, BracesInTheInstallFolderAreNoPlaceholders) {
  const std::string id = "g";
  install(id, {{"l0", "Play", "run.sh {dir}", Platform::Linux}});
  // The folder's name has a placeholder and a space in it. Formatting the inserted path again
  // would fail for the missing argument foo, and splitting it again would give the script only the
  // part before the space.
  const fs::path odd = sandbox / "games/{foo} x";
  fs::create_directories(odd);
  fakes::put_file(odd / "run.sh", "#!/bin/sh\necho \"[$1]\"\n");
  fs::permissions(odd / "run.sh", fs::perms::owner_all);
  // Replaces the folder that install() recorded, so the game starts from the odd one.
  std::get<database::stored::Installed>(borrow_data_mut()->applications.gameStatuses[id]).install_dir = odd;
  EXPECT_EQ(launch(id), R"({"result":"Success"})");
  ASSERT_TRUE(exited(id));
  EXPECT_THAT(log_files(id), Contains(EndsWith(".log [" + odd.string() + "]\n")));
}

TEST_F(Launches, GameWhoseRecordsVanishedEndsCleanly) {
  const fs::path wait = gate("wait");
  script("g", "run.sh", fmt::format("read line < '{}'\n", wait.string()));
  install("g", {{"l0", "Play", "run.sh", Platform::Linux}});
  EXPECT_EQ(launch("g"), R"({"result":"Success"})");
  {
    // The borrow ends with this block, before the gate opens, so the exit handling can take its
    // own.
    const auto db = borrow_data_mut();
    db->applications.gameStatuses.erase("g");
    db->applications.installedGameVersion.erase("g");
    db->applications.gameVersions.clear();
  }
  open_gate(wait);
  ASSERT_TRUE(exited("g"));
  // The exit is still announced, with neither a state nor a version, as there is nothing left to
  // read them from.
  EXPECT_EQ(app.ui->events("update_game/g").back(),
            R"(update_game/g {"game_id":"g","status":[null,null],"version":null})");
}

class WindowsHostLaunches : public Launches {
 protected:
  // Only the process manager's idea of the host changes. install() goes on recording Linux as the
  // target, so the test sets that itself.
  WindowsHostLaunches() : Launches(Platform::Windows) {}
};

// This host has no cmd, so these launches end at the start; the line they would start is in the log.
TEST_F(WindowsHostLaunches, TemplateValuesComeFromTheRewrittenCommand) {
  install("g", {{"l0", "Batch", "A=1 start.bat -x", Platform::Windows},
                {"l1", "Direct", "game.exe", Platform::Windows},
                {"l2", "Native", "run.sh", Platform::Linux}});
  {
    const auto db = borrow_data_mut();
    db->applications.installedGameVersion["g"].target_platform = Platform::Windows;
    // {exe} is the program to start, {abs_exe} its full path and {} the whole command. They are
    // taken after the batch file has been turned into "cmd /C start.bat -x", so {exe} gives cmd
    // and not start.bat.
    db->applications.gameVersions["v-g"].user_configuration.launch_template = "{exe} '{abs_exe}' {}";
  }
  const std::string dir = folder("g").string();
  EXPECT_EQ(launch("g", 0), "error: No such file or directory (os error 2)");
  EXPECT_EQ(launch("g", 1), "error: No such file or directory (os error 2)");
  // Two options fit Windows, so index 2 is past the end here although the list has three.
  EXPECT_EQ(launch("g", 2), "error: Game not installed");
  borrow_data_mut()->applications.installedGameVersion["g"].target_platform = Platform::Linux;
  EXPECT_EQ(launch("g", 0), "error: This game cannot be played on the current platform");
  const std::string in = "info: launching (in " + dir + "): ";
  // In the first line A=1 is an argument and env is empty: the template puts the command's words
  // behind the program, where they no longer count as variables. The doubled backslashes are the
  // log's way of writing a single one.
  EXPECT_THAT(
      log.lines("process::process_manager"),
      IsSupersetOf({in + R"(ParsedCommand { env: [], command: "cmd", args: [")" + dir +
                        R"(\\cmd", "A=1", "cmd", "/C", "start.bat", "-x"] })",
                    // Inserted unquoted, as the template language has it: the parser eats the backslash.
                    in + R"(ParsedCommand { env: [], command: ")" + dir + R"(game.exe", args: [")" + dir +
                        R"(\\game.exe", ")" + dir + R"(\\game.exe"] })"}));
  EXPECT_THAT(log.lines("process::process_manager"), Contains("debug: using process handler windows-auto"));
}

// The exit table, without processes: what on_finish makes of each outcome.
TEST_F(Launches, ExitsAreJudgedByCodeRunTimeAndKill) {
  const common::IoError wait_failed = common::IoError::from({ECHILD, std::generic_category()});
  // A short run fails even with exit code 0: 2.9 s does, 10 s does not. A kill is never a failure
  // here, whatever the code. Play time is reported for the runs of 5 s and longer, also after a
  // crash, and not for the shorter ones or where the clock went back.
  const struct {
    std::string id;
    std::optional<int> code;  // None: the wait failed.
    common::Duration run_time;
    bool killed;
    bool failed;
    // The seconds that the server is to receive, or nothing if no report may be sent.
    std::optional<int> reported;
  } cases[] = {
      {"quick", 0, 2900ms, false, true, std::nullopt},
      {"clean", 0, 10s, false, false, 10},
      {"killed-early", std::nullopt, 1s, true, false, std::nullopt},
      {"killed-late", 137, 60s, true, false, 60},
      {"crashed", 1, 3600s, false, true, 3600},
      {"unwaited", std::nullopt, 5s, false, true, 5},
      {"clock-back", 0, -5s, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    install(c.id, {});
    const auto manager = PROCESS_MANAGER->lock();
    // The start is taken before the clock moves, so the run time that on_finish sees is exactly
    // the one in the table.
    const auto start = clock.now();
    database::set_transient_status(borrow_data_mut()->applications.transientStatuses, {c.id},
                                   database::transient::Running{});
    (*manager)->insert_running_process(c.id, {nullptr, start, c.killed});
    clock.advance(c.run_time);
    ::process::WaitResult result = std::unexpected(wait_failed);
    // Without a code the result stays the failed wait from above.
    if (c.code) result = platform::ExitStatus{c.code};
    (*manager)->on_finish(c.id, result);
    // Puts the clock back, so each case starts at the same time.
    clock.advance(-c.run_time);
  }
  std::vector<std::string> failed, expected_failed;
  for (const auto& c : cases) {
    if (c.failed) expected_failed.push_back(R"(launch_external_error ")" + c.id + "\"");
    if (c.reported) {
      // Reports are sent in the background and have to be awaited, while the events compared after
      // this loop are there once on_finish returns.
      ASSERT_TRUE(eventually([&] { return !reported(c.id).empty(); })) << c.id;
      EXPECT_THAT(reported(c.id), ElementsAre(fmt::format(R"({{"seconds":{}}})", *c.reported)));
    }
  }
  // The calls were made one after another, so the order of the events is fixed, unlike with real
  // processes.
  EXPECT_THAT(app.ui->events("launch_external_error"), ElementsAreArray(expected_failed));
  for (const auto& c : cases) {
    if (!c.reported) {
      EXPECT_THAT(reported(c.id), IsEmpty()) << c.id;
    }
    // Only one event per game, since these were entered as running directly and no launch
    // announced a start.
    EXPECT_THAT(app.ui->events("update_game/" + c.id), ElementsAre(HasSubstr(R"(,null],"version":{)")));
  }
  {
    // The game "quick" was taken off the list of running games by its first call, so this second
    // one finds nothing and only leaves the warning checked below.
    const auto manager = PROCESS_MANAGER->lock();
    (*manager)->on_finish("quick", platform::ExitStatus{0});
    // Only a set-up run completes an installation.
    install("partial", {}, database::install_type::PartiallyInstalled{});
    (*manager)->insert_running_process("partial", {nullptr, clock.now(), false});
    (*manager)->on_finish("partial", platform::ExitStatus{0});
  }
  // The exit was clean, but the status before it was not SetupRequired, so it stays as it was.
  EXPECT_TRUE(std::holds_alternative<database::install_type::PartiallyInstalled>(
      std::get<database::stored::Installed>(borrow_data()->applications.gameStatuses.at("partial"))
          .install_type));
  EXPECT_THAT(
      log.lines("process::process_manager"),
      Contains("warning: process on_finish was called, but game_id is no longer valid. finished with result: "
               "Ok(exit status: 0)"));
}

TEST_F(Launches, CommandsListOptionsHandlersAndOpenLogs) {
  script("g", "run.sh", "exit 0\n");
  install("g", {{"l0", "First", "run.sh", Platform::Linux},
                {"l1", "Windows", "run.exe", Platform::Windows},
                {"l2", "Second", "run.sh", Platform::Linux}});
  const auto options = [&](const std::string& id) {
    return fakes::call_row(app.handle, "get_launch_options", R"({"id":")" + id + "\"}");
  };
  // The list leaves out the Windows option, and its positions are the indexes that launch_game
  // takes: "Second" is 1, not 2.
  EXPECT_EQ(options("g"), R"(["First","Second"])");
  EXPECT_EQ(options("none"), "error: Game not installed");
  EXPECT_EQ(fakes::call_row(app.handle, "get_process_handlers", R"({"id":"g"})"),
            R"x([{"id":"linux-native","name":"Native (direct)",)x"
            R"x("description":"Runs the native Linux game directly on the host."}])x");
  EXPECT_EQ(fakes::call_row(app.handle, "get_process_handlers", R"({"id":"none"})"),
            "error: Game not installed");
  install("w", {});
  borrow_data_mut()->applications.installedGameVersion["w"].target_platform = Platform::Windows;
  // No handler on this host can run a Windows game, which gives an empty list and not an error.
  // The additional argument is ignored.
  EXPECT_EQ(fakes::call_row(app.handle, "get_process_handlers", R"({"id":"w","extra":1})"), "[]");
  borrow_data_mut()->applications.gameVersions.clear();
  EXPECT_EQ(options("g"), "error: Invalid game version");

  const auto open = [&](const std::string& id) {
    return fakes::call_row(app.handle, "open_process_logs", R"({"gameId":")" + id + "\"}");
  };
  EXPECT_EQ(open("g"), R"(error: Could not open directory: NotFound("the game has no launch logs"))");
  // An ID that is no plain folder name is refused before the folder is looked for.
  EXPECT_EQ(open(".."), R"(error: Could not open directory: InvalidInput("not a game id: .."))");
  fs::create_directories(data_root / "logs/g");
  EXPECT_EQ(open("g"), "null");
  // From here on the desktop refuses to open anything, and its message ends up in the reply.
  app.ui->desktop_failure = "no file manager";
  EXPECT_EQ(open("g"), R"(error: Could not open directory: Opener("no file manager"))");
  // The call that succeeded and the one that failed both reached the desktop. The missing folder
  // and the bad ID were turned away before that.
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("open_path " + (data_root / "logs/g").string(),
                                                   "open_path " + (data_root / "logs/g").string()));
  // A call without arguments is answered with an error that names the missing key, and no game is
  // looked up.
  EXPECT_EQ(
      fakes::call_row(app.handle, "kill_game"),
      "error: invalid args `gameId` for command `kill_game`: command kill_game missing required key gameId");
}

}  // namespace
}  // namespace pellum_app_lib::commands
