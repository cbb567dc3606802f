/*
 * Tests link detection, the message format and whole elections, with the first and the later start
 * in one process. That works because flock() ties a lock to each separate open of the file, so the
 * second elect() finds it taken just as another process would. The fixture points the runtime
 * folder into the sandbox.
 */
#include "framework/instance.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "testing/sandbox_test.h"

namespace framework::instance {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

class Instance : public fakes::SandboxTest {
 protected:
  Instance() {
    fs::create_directories(sandbox / "runtime");
    // Must be set before elect(), which reads the variable at each call. It also keeps the tests
    // away from an instance that really runs for this user.
    setenv("XDG_RUNTIME_DIR", (sandbox / "runtime").c_str(), 1);
  }
};

TEST_F(Instance, OnlyOneLinkOfOurSchemeCounts) {
  const std::vector<std::string> schemes{"pellum"};
  EXPECT_EQ(deep_link_of({"pellum", "pellum://handshake/a/b"}, schemes), "pellum://handshake/a/b");
  // The scheme is compared without regard to case, but the link comes back unchanged.
  EXPECT_EQ(deep_link_of({"pellum", "PELLUM://x"}, schemes), "PELLUM://x");
  for (const char* link :
       {"pellum://handshake/a/b#f", "pellum://handshake/a/b?q=1#f", "pellum://handshake/a/b?q"})
    EXPECT_EQ(deep_link_of({"pellum", link}, schemes), link);
  EXPECT_EQ(deep_link_of({"pellum"}, schemes), std::nullopt);
  // Two links make three entries, and then neither counts.
  EXPECT_EQ(deep_link_of({"pellum", "pellum://a", "pellum://b"}, schemes), std::nullopt);
  EXPECT_EQ(deep_link_of({"pellum", "https://example.com"}, schemes), std::nullopt);
  EXPECT_EQ(deep_link_of({"pellum", "--minimize"}, schemes), std::nullopt);
}

TEST_F(Instance, HandoversAreParsedStrictly) {
  const Handover handover{{"/usr/bin/pellum", "pellum://x"}, "/home"};
  const auto read = parse_handover(write_handover(handover));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->args, handover.args);
  EXPECT_EQ(read->cwd, "/home");
  // In turn: no text, no object, a missing key, a number among the strings, a key given twice, and
  // text after the end. The first two fail at the test for the opening brace, the others in the
  // JSON reader.
  for (const char* bad : {"", "[]", R"({"args":["a"]})", R"({"args":[1],"cwd":""})",
                          R"({"args":[],"cwd":"","cwd":""})", R"({"args":[],"cwd":""} x)"}) {
    EXPECT_EQ(parse_handover(bad), std::nullopt) << bad;
  }
}

TEST_F(Instance, ALaterStartHandsOverToTheFirst) {
  // Declared before `first`, so they outlive the listener's thread, whose callback uses them.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  auto first = elect("test.instance", {{"p"}, "/"}, [&](Handover handover) {
    // The callback runs on the listener's thread, while the test reads the list on its own.
    std::scoped_lock lock(mutex);
    received.push_back(std::move(handover.args));
    arrived.notify_all();
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->server);
  const fs::path folder = sandbox / "runtime" / "pellum";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "test.instance.sock").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  auto second = elect("test.instance", {{"p", "pellum://x"}, "/tmp"}, [](Handover) {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->server);
  std::unique_lock lock(mutex);
  // elect() returns once "ok" has come, which is sent before the callback runs, so the list may
  // still be empty here.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !received.empty(); }));
  EXPECT_THAT(received, ElementsAre(ElementsAre("p", "pellum://x")));
}

TEST_F(Instance, ALaterStartThatCannotBeHandedOverSaysWhy) {
  // Atomic because the listener's thread counts while the test reads.
  std::atomic<int> received = 0;
  auto first = elect("test.instance", {{"p"}, "/"}, [&](Handover) { ++received; });
  ASSERT_TRUE(first);
  // The argument alone fills the limit, and the JSON around it exceeds it. The byte ff never
  // occurs in UTF-8, and c3 opens a pair whose second byte is missing.
  const struct {
    Handover handover;
    std::string reason;
  } cases[] = {
      {{{"p", std::string(kMaxMessage, 'x')}, "/"}, "the command line is too long to hand over"},
      {{{"p", "pellum://handshake/\xff/b"}, "/"}, "the command line is not UTF-8 text"},
      {{{"p"}, "/\xc3"}, "the command line is not UTF-8 text"},
  };
  for (const auto& [handover, reason] : cases) {
    const auto second = elect("test.instance", handover, [](Handover) {});
    ASSERT_TRUE(second) << second.error();
    // Neither a server nor an election error: the start is only refused, with the reason in one
    // line.
    EXPECT_FALSE(second->server);
    EXPECT_EQ(second->refused, reason);
  }
  // The first instance still takes a start that it can read.
  const auto last = elect("test.instance", {{"p"}, "/"}, [](Handover) {});
  ASSERT_TRUE(last && !last->refused);
  // Exactly one, as the refused starts gave up before they connected.
  EXPECT_TRUE(fakes::eventually([&] { return received == 1; }));
}

}  // namespace
}  // namespace framework::instance
