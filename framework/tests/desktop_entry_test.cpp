/*
 * Tests the text of desktop entries, how they are written to disk and where they go, inside a
 * sandbox folder.
 */
#include "framework/desktop_entry.h"

#include "testing/sandbox_test.h"

namespace framework::desktop_entry {
namespace {

using DesktopEntry = fakes::SandboxTest;

TEST_F(DesktopEntry, QuotesTheProgramAndItsArguments) {
  // Two layers of escaping add up: a quote first becomes \" and then, as the backslash is doubled
  // again, \\". One backslash therefore ends as four. A percent sign is doubled because Exec uses
  // it for field codes.
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/pellum/pellum", R"("/opt/pellum/pellum")"},
      {"/home/a b/pellum", R"("/home/a b/pellum")"},
      {R"(/x"$`\y)", R"("/x\\"\\$\\`\\\\y")"},
      {"100%", R"("100%%")"},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_exec_argument(argument), quoted) << argument;
  EXPECT_EQ(format({.name = "托凡游戏", .exec = {"/a b/pellum", "--minimize"}}),
            "[Desktop Entry]\nType=Application\nName=托凡游戏\nExec=\"/a b/pellum\" "
            "\"--minimize\"\nTerminal=false\n");
}

TEST_F(DesktopEntry, IsWrittenWholeOrNotAtAll) {
  const fs::path path = sandbox / "applications" / "org.corvane.client.desktop";
  ASSERT_TRUE(write_atomically(path, "first"));
  ASSERT_TRUE(write_atomically(path, "second"));
  EXPECT_EQ(fakes::file_text(path), "second");
  // Exactly one entry in the folder: the second write replaced the first and left no temporary
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  // A plain file in place of the parent folder makes the write fail, which must be reported as
  // false.
  fakes::put_file(sandbox / "blocked", "a file where the folder should be");
  EXPECT_FALSE(write_atomically(sandbox / "blocked" / "x.desktop", "text"));
}

TEST_F(DesktopEntry, LivesInTheUsersFolders) {
  setenv("XDG_CONFIG_HOME", (sandbox / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (sandbox / "data").c_str(), 1);
  EXPECT_EQ(autostart_path("org.corvane.client"), sandbox / "config/autostart/org.corvane.client.desktop");
  EXPECT_EQ(applications_path("org.corvane.client"),
            sandbox / "data/applications/org.corvane.client.desktop");
}

}  // namespace
}  // namespace framework::desktop_entry
