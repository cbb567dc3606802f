/*
 * Starts the built client as a real process and checks its exit codes and the files it leaves,
 * both when the database has lost its key and when a second start cannot be passed to the running
 * one.
 */
#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;

class Executable : public fakes::RealWindowTest {
 protected:
  Executable() : RealWindowTest(false) {}

  void start_and_close() {
    auto client = start_client();
    client.wait_for("body");
    close_and_wait(client);
  }
};

TEST_F(Executable, CreatesAndReopensItsDatabaseButStopsWithoutTheKey) {
  start_and_close();
  start_and_close();

  const std::string bytes = fakes::file_text(data_root / "pellum.db");
  // Without its key the database must be neither replaced nor moved aside: the start fails and the
  // bytes stay as they were.
  fs::remove(data_root / "pellum.key");
  EXPECT_EQ(start_again({}), 1);
  EXPECT_EQ(fakes::file_text(data_root / "pellum.db"), bytes);
  for (const auto& entry : fs::directory_iterator(data_root)) {
    EXPECT_THAT(entry.path().native(), testing::Not(testing::HasSubstr("backup")));
  }
}

TEST_F(Executable, ALaterStartThatCannotBeHandedOverEndsWithoutACrash) {
  const std::string program = fakes::built_program("pellum_fixture_client");
  auto client = start_client({.program = "pellum_fixture_client"});
  client.wait_for("#greeting");
  const std::pair<std::string, std::string> cases[] = {
      {"pellum://handshake/" + std::string(70 * 1024, 'a') + "/b",
       "the command line is too long to hand over"},
      {"pellum://handshake/\xff/b", "the command line is not UTF-8 text"},
  };
  for (const auto& [argument, reason] : cases) {
    const fs::path errors = sandbox / "errors";
    // With exec the client replaces the shell, so the exit code is the client's own. The argument
    // is passed as "$1", so its odd bytes need no quoting.
    fakes::ChildProcess again(
        {"/bin/sh", "-c", R"(exec "$0" "$1" 2>"$2")", program, argument, errors.string()});
    EXPECT_EQ(again.wait().code, 1);
    EXPECT_EQ(fakes::file_text(errors), "the running instance was not handed this start: " + reason + "\n");
  }
  for (const auto& entry : fs::directory_iterator(data_root)) {
    EXPECT_THAT(entry.path().filename().native(), testing::Not(testing::StartsWith("crash-")));
  }
  EXPECT_TRUE(client.running());
}

}  // namespace
