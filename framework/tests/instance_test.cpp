#include "framework/instance.h"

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
    setenv("XDG_RUNTIME_DIR", (sandbox / "runtime").c_str(), 1);
  }
};

TEST_F(Instance, OnlyOneLinkOfOurSchemeCounts) {
  const std::vector<std::string> schemes{"pellum"};
  EXPECT_EQ(deep_link_of({"pellum", "pellum://handshake/a/b"}, schemes), "pellum://handshake/a/b");
  EXPECT_EQ(deep_link_of({"pellum", "PELLUM://x"}, schemes), "PELLUM://x");
  EXPECT_EQ(deep_link_of({"pellum"}, schemes), std::nullopt);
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
  for (const char* bad : {"", "[]", R"({"args":["a"]})", R"({"args":[1],"cwd":""})",
                          R"({"args":[],"cwd":"","cwd":""})", R"({"args":[],"cwd":""} x)"}) {
    EXPECT_EQ(parse_handover(bad), std::nullopt) << bad;
  }
}

TEST_F(Instance, ALaterStartHandsOverToTheFirst) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
  auto first = elect("test.instance", {{"p"}, "/"}, [&](Handover handover) {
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
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !received.empty(); }));
  EXPECT_THAT(received, ElementsAre(ElementsAre("p", "pellum://x")));
}

TEST_F(Instance, TooLongACommandLineIsNotHandedOver) {
  auto first = elect("test.instance", {{"p"}, "/"}, [](Handover) {});
  ASSERT_TRUE(first);
  const auto second = elect("test.instance", {{"p", std::string(kMaxMessage, 'x')}, "/"}, [](Handover) {});
  EXPECT_EQ(second.error(), "the command line is too long to hand over");
}

}  // namespace
}  // namespace framework::instance
