/*
 * Runs real shell commands through Child and checks what they print, how they end and which starts
 * are refused. The fixture sends a child's standard output to a file in the sandbox, which tests
 * read back, and keeps the children so that tearing down can end those still unreaped. Some tests
 * change the environment or standard input of the test process itself, because that is what a
 * child would inherit.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "testing/sandbox_test.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using fakes::eventually;

class Children : public fakes::SandboxTest {
 protected:
  std::shared_ptr<Child> start(std::vector<std::string> command,
                               std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessBuilder builder{
        command.front(), {command.begin() + 1, command.end()}, std::move(env), sandbox.path()};
    // Truncated at each start, so the file holds the output of the latest child. The descriptor
    // must stay open until the spawn has duplicated it.
    output.emplace(common::File::open(sandbox / "out", O_RDWR | O_CREAT | O_TRUNC).value());
    builder.stdout_fd = output->descriptor();
    auto child = Child::spawn(builder);
    if (!child) throw std::runtime_error(child.error().message);
    started_.push_back(*child);
    return *child;
  }

  // A failed test must not leave its children running: those not yet reaped are ended with their group.
  void TearDown() override {
    for (const auto& child : started_) {
      // The ids of a child that was reaped may belong to others by now.
      if (!child->reaped()) {
        // The result is ignored, as the child may have ended already. The kill comes first because
        // reap() blocks until the process has ended.
        static_cast<void>(child->kill_group());
        static_cast<void>(child->reap());
      }
    }
    SandboxTest::TearDown();
  }

  std::optional<common::File> output;

 private:
  std::vector<std::shared_ptr<Child>> started_;
};

TEST_F(Children, RunInTheirFolderAndGroupWithTheGivenEnvironment) {
  ::setenv("KEPT", "yes", 1);
  ::setenv("CHANGED", "old", 1);
  // $$ is the shell's own pid, so the last line equals child->id() only when the shell leads its
  // group; tr strips the padding that ps adds. CHANGED is given twice and the last value wins.
  const auto child =
      start({"sh", "-c", "pwd; echo \"$KEPT $CHANGED $NEW\"; ps -o pgid= -p $$ | tr -d ' '; exit 3"},
            {{"CHANGED", "first"}, {"NEW", "x=y"}, {"CHANGED", "new"}});
  const auto status = child->wait_for_exit().value();
  EXPECT_EQ(status->debug(), "exit status: 3");
  EXPECT_EQ(child->reap()->code, 3);
  EXPECT_EQ(fakes::file_text(sandbox / "out"),
            fmt::format("{}\nyes new x=y\n{}\n", sandbox.path().string(), child->id()));
}

// The client's own switches stay with it, as does whatever it reads from.
TEST_F(Children, GetNeitherTheClientsSwitchesNorItsInput) {
  ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1);
  ::setenv("PELLUM_TEST_AUTOMATION", "1", 1);
  // A pipe takes the place of standard input during the start, so the /dev/null that the child
  // reports cannot be inherited from the test runner.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const common::File writer(input[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(input[0], STDIN_FILENO);
  ::close(input[0]);
  // ${NAME-none} prints none only for an unset variable; one passed on empty would print nothing.
  const auto child = start({"sh", "-c",
                            "echo \"${WEBKIT_INSPECTOR_SERVER-none} ${PELLUM_TEST_AUTOMATION-none} $ASKED\";"
                            "readlink /proc/$$/fd/0"},
                           {{"ASKED", "kept"}});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("PELLUM_TEST_AUTOMATION");
  EXPECT_TRUE(child->wait_for_exit().value()->success());
  EXPECT_EQ(fakes::file_text(sandbox / "out"), "none none kept\n/dev/null\n");
}

// A thread that waits while another reaps still learns how the child ended.
TEST_F(Children, AWaitAfterTheReapGivesTheStatusThatTheReapFound) {
  const auto child = start({"sh", "-c", "exit 4"});
  EXPECT_EQ(child->reap()->code, 4);
  EXPECT_TRUE(child->reaped());
  EXPECT_EQ(child->wait_for_exit(30s).value()->debug(), "exit status: 4");
  EXPECT_EQ(child->reap()->code, 4);
}

TEST_F(Children, CanBeAwaitedWithALimitAndKilledWithTheirGroup) {
  // The background sleep shares the shell's group and echo tells its pid, so its end shows that
  // the kill reached the whole group.
  const auto child = start({"sh", "-c", "sleep 1000 & echo $!; wait"});
  EXPECT_EQ(child->wait_for_exit(10ms).value(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return !fakes::file_text(sandbox / "out").empty(); }));
  const pid_t helper = std::stoi(fakes::file_text(sandbox / "out"));
  ASSERT_TRUE(child->kill_group());
  EXPECT_EQ(child->wait_for_exit(30s).value()->debug(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(child->reap()->signal, SIGKILL);
  // Signal 0 only tests whether the pid exists. The orphaned sleep keeps its pid until its new
  // parent reaps it, hence the repeated look.
  EXPECT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }));
}

TEST_F(Children, RefuseWhatCannotBeStarted) {
  const auto failure = [](ProcessBuilder builder) {
    const auto child = Child::spawn(builder);
    return child ? std::string("started") : child.error().message;
  };
  EXPECT_EQ(failure({"/nonexistent/game"}), "No such file or directory (os error 2)");
  EXPECT_EQ(failure({"no-such-program-anywhere"}), "No such file or directory (os error 2)");
  EXPECT_EQ(failure({"true", {std::string("a\0b", 3)}}), "nul byte found in provided data");
  EXPECT_EQ(failure({"true", {}, {{"A=B", "c"}}}), "invalid environment variable name 'A=B'");
  EXPECT_EQ(failure({"true", {}, {}, sandbox / "missing"}), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace platform
