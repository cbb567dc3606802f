/*
 * Checks how levels are parsed, how log lines and times are written, and what is left behind when
 * the program dies. Some tests run the logging code in this process and take the message of a
 * fatal error from fatal_message_of; others start the built program and read its output, exit code
 * and crash report. The level comes from an environment variable, so it has to be set before
 * configure_logging or the program's start. Crash reports go to data_root, or to the runtime
 * folder when data_root cannot take them.
 */
#include "src/logging.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "testing/child_process.h"
#include "testing/manual_clock.h"
#include "testing/real_window.h"

namespace pellum_app_lib::logging {
namespace {

using namespace testing;
using common::LogLevel;
using std::chrono::system_clock;
namespace fs = std::filesystem;

constexpr common::Logger logger{"pellum_app_lib::tests"};

// The program's own start needs a display to reach its set-up.
class Logging : public fakes::RealWindowTest {
 protected:
  Logging() : RealWindowTest(false) {}

  // For a missing file, status gives unknown permissions, which read as all bits set once masked.
  // The comparisons below then fail with a clear difference and do not throw.
  fs::perms permissions(const fs::path& path) const {
    return fs::status(path).permissions() & fs::perms::mask;
  }
};

TEST_F(Logging, LevelsAreTheSixWordsInAnyCase) {
  // Only the exact words count. A near miss such as "warning", a leading space or a number gives
  // no level at all, and no default is put in its place.
  const std::pair<const char*, std::optional<LogLevel>> cases[] = {
      {"off", LogLevel::Off},    {"ERROR", LogLevel::Error}, {"Warn", LogLevel::Warn},
      {"info", LogLevel::Info},  {"DeBuG", LogLevel::Debug}, {"trace", LogLevel::Trace},
      {"warning", std::nullopt}, {"", std::nullopt},         {" info", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(parse_level(text), level) << text;
}

TEST_F(Logging, TimesAreLocalWithTheFewestFractionDigitsAndAnOffset) {
  // 2025-03-01T06:05:09Z
  const system_clock::time_point second{std::chrono::seconds(1740809109)};
  using std::chrono::nanoseconds;
  struct Case {
    const char* zone;
    long nanos;
    const char* text;
  };
  // The sign in a POSIX zone is reversed: <+08>-8 lies eight hours east, so 06:05:09 UTC becomes
  // 14:05:09+08:00. The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 100 ms
  // gives .100, while a single nanosecond needs all nine.
  const Case cases[] = {
      {"<+08>-8", 123'456'000, "2025-03-01T14:05:09.123456+08:00"},
      {"<+08>-8", 0, "2025-03-01T14:05:09+08:00"},
      {"UTC0", 100'000'000, "2025-03-01T06:05:09.100+00:00"},
      {"UTC0", 1, "2025-03-01T06:05:09.000000001+00:00"},
      {"<+0530>-5:30", 999'999'000, "2025-03-01T11:35:09.999999+05:30"},
      {"<-03>3", 5'000'000, "2025-03-01T03:05:09.005-03:00"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library read TZ again; without it a zone set by an earlier case could still be
    // in use.
    tzset();
    // The cast turns nanoseconds into the clock's own tick, which the sum needs on a platform
    // where that tick is coarser.
    EXPECT_EQ(format_time(second + std::chrono::duration_cast<system_clock::duration>(nanoseconds(c.nanos))),
              c.text);
  }
}

TEST_F(Logging, TheLogFileIsAppendedToLineByLineAndPrivate) {
  // The file exists beforehand with a line in it and readable by everyone, so the test shows both
  // that the old text is kept and that configure_logging narrows the permissions.
  fakes::put_file(data_root / "pellum.log", "earlier\n");
  fs::permissions(data_root / "pellum.log", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  configure_logging();
  logger.info("hello {}", 1);
  logger.debug("not at the default level");
  logger.warn("careful");

  // The log is still open while it is read here, so each line must have reached the file by the
  // time the logging call returns.
  const std::string text = fakes::file_text(data_root / "pellum.log");
  EXPECT_THAT(text, StartsWith("earlier\n"));
  EXPECT_THAT(text, Not(HasSubstr("not at the default level")));
  const std::string time =
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}([.][0-9]{3}|[.][0-9]{6}|[.][0-9]{9})?[+-][0-9]{"
      "2}:[0-9]{2}";
  EXPECT_THAT(text, ContainsRegex(time + " [|] INFO [|] src/tests/logging_test[.]cpp:[0-9]+ - hello 1\n"));
  // The $ ties the warning to the end of the file, so nothing may follow it.
  EXPECT_THAT(text, ContainsRegex(time + " [|] WARN [|] src/tests/logging_test[.]cpp:[0-9]+ - careful\n$"));
  EXPECT_EQ(permissions(data_root / "pellum.log"), fs::perms::owner_read | fs::perms::owner_write);

  // A second call after a successful one is a fatal error; the set-up is not quietly repeated.
  EXPECT_THAT(fatal_message_of([] { configure_logging(); }), HasSubstr("logging framework"));
}

TEST_F(Logging, TheVariableSetsTheLevel) {
  setenv(kLevelVariable, "DEBUG", 1);
  configure_logging();
  logger.debug("checking");
  // Debug lines are dropped at the default level, so this one can only be there because of the
  // variable.
  EXPECT_THAT(fakes::file_text(data_root / "pellum.log"), HasSubstr("| DEBUG | "));
  EXPECT_EQ(level_variable(), "DEBUG");
}

// Named by the process's clock, as a test sets it.
TEST_F(Logging, ACrashReportIsNamedByTheClock) {
  fakes::ManualClock& clock = fakes::ManualClock::install();
  clock.advance(std::chrono::seconds(42));
  install_panic_hook();
  fs::create_directories(data_root);
  EXPECT_EQ(fatal_message_of([] { common::fatal("it broke"); }), "it broke");
  const auto reports = crash_reports();
  ASSERT_EQ(reports.size(), 1u);
  // The manual clock stands at kStart and was moved by 42, so the file name is known exactly.
  EXPECT_EQ(reports[0].filename(), fmt::format("crash-{}.log", fakes::ManualClock::kStart + 42));
}

TEST_F(Logging, AFatalErrorWritesAPrivateCrashReport) {
  install_panic_hook();
  fs::create_directories(data_root);
  // The location is passed in explicitly so that the line and column in the report can be compared
  // with known values.
  const std::source_location where = std::source_location::current();
  EXPECT_EQ(fatal_message_of([&] { common::fatal("it broke", where); }), "it broke");

  const auto reports = crash_reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch());
  EXPECT_THAT(reports[0].filename().native(), MatchesRegex(R"(crash-[0-9]+\.log)"));
  // substr(6) cuts off "crash-", and stoll stops at the dot before "log". The real clock runs
  // here, so the test can only say that the name is not later than now.
  EXPECT_LE(std::stoll(reports[0].filename().native().substr(6)), seconds.count());
  EXPECT_EQ(fakes::file_text(reports[0]),
            fmt::format(
                "Pellum crashed with the following panic:\npanicked at src/tests/logging_test.cpp:{}:{}:\nit "
                "broke",
                where.line(), where.column()));
  EXPECT_EQ(permissions(reports[0]), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Logging, AnUnknownLevelStopsTheStartWithACrashReportOnly) {
  setenv(kLevelVariable, "loud", 1);
  fakes::ChildProcess client({fakes::built_program("pellum")}, fakes::ChildProcess::Output::Capture);
  // Output is read to its end before wait is called, because a child that blocks on a full pipe
  // would never exit.
  std::vector<std::string> printed;
  while (auto line = client.read_line()) printed.push_back(*line);
  EXPECT_EQ(client.wait().code, 1);

  // Exactly two lines are expected, the place and then the message, and the same pair is in the
  // report.
  EXPECT_THAT(printed, ElementsAre(StartsWith("panicked at src/logging.cpp:"), "Invalid log level"));
  const auto reports = crash_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(
      fakes::file_text(reports[0]),
      MatchesRegex("Pellum crashed with the following panic:\npanicked at src/logging[.]cpp:[0-9]+:[0-9]+:\n"
                   "Invalid log level"));
  EXPECT_EQ(fakes::file_text(data_root / "pellum.log"), "");
}

TEST_F(Logging, AnUnwritableDataRootStillPrintsThePanic) {
  // With a file in the folder's place, neither the log nor a crash report can be created below it.
  // The panic still has to be printed and the exit code still has to be 1.
  fakes::put_file(data_root, "a file where the folder should be");
  setenv(kLevelVariable, "loud", 1);
  fakes::ChildProcess client({fakes::built_program("pellum")}, fakes::ChildProcess::Output::Capture);
  EXPECT_THAT(client.read_line(), Optional(StartsWith("panicked at ")));
  EXPECT_EQ(client.wait().code, 1);
}

// The report goes where it can, and standard error says where.
TEST_F(Logging, ACrashReportThatTheDataRootCannotTakeGoesToTheRuntimeFolder) {
  fakes::put_file(data_root, "a file where the folder should be");
  // The order of the redirections matters: standard error is first pointed at the captured pipe,
  // then standard output is thrown away. The other way round both would be lost. sh takes the
  // program's path as $0.
  fakes::ChildProcess client({"sh", "-c", "exec \"$0\" 2>&1 >/dev/null", fakes::built_program("pellum")},
                             fakes::ChildProcess::Output::Capture);
  std::vector<std::string> said;
  while (auto line = client.read_line()) said.push_back(*line);
  EXPECT_EQ(client.wait().code, 1);

  const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "pellum";
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The runtime folder may hold other files as well, so only names that begin with "crash-" are
    // counted.
    if (entry.path().filename().native().starts_with("crash-")) reports.push_back(entry.path());
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(said, Contains("The data root could not take the crash report; it was written to " +
                             reports[0].string()));
  // This test sets no bad level, so the start gets as far as the log file, and that is the failure
  // reported.
  EXPECT_THAT(fakes::file_text(reports[0]), HasSubstr("Failed to setup logfile"));
  // The report has to be just as private in the runtime folder as in data_root.
  EXPECT_EQ(permissions(reports[0]), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace pellum_app_lib::logging
