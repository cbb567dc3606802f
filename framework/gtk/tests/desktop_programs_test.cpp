// The programs that the desktop host starts for the client: the browser, the file opener and xdg-mime.
#include <fcntl.h>

#include <cstdlib>

#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;

// Each program of the desktop writes down the descriptors it was started with.
class DesktopPrograms : public fakes::RealWindowTest {
 protected:
  DesktopPrograms() : RealWindowTest(false) {
    lister(sandbox / "bin" / "xdg-mime", xdg_mime);
    ::setenv("PATH", ((sandbox / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    lister(sandbox / "browser.sh", browser);
    fakes::put_file(
        data_root.parent_path() / "applications" / "test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=browser\nExec=" + (sandbox / "browser.sh").string() +
            " %u\nMimeType=x-scheme-handler/https;inode/directory;\n");
    fakes::put_file(sandbox / "config" / "mimeapps.list",
                    "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
                    "inode/directory=test-browser.desktop\n");
  }

  // A shell of its own lists them: one that reads a script file holds that file open.
  static void lister(const fs::path& script, const fs::path& record) {
    fakes::put_file(script,
                    "#!/bin/sh\nexec sh -c 'exec >>\"$0\"; for f in /proc/$$/fd/*; do [ -L \"$f\" ] && "
                    "printf \"%s \" \"${f##*/}\"; done; echo' '" +
                        record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  // One line per start, once the lines are complete.
  static std::string lines_of(const fs::path& record, std::size_t count) {
    std::string text;
    const bool complete = fakes::eventually([&] {
      text = fs::exists(record) ? fakes::file_text(record) : "";
      return static_cast<std::size_t>(std::ranges::count(text, '\n')) == count && text.ends_with('\n');
    });
    return complete ? text : "(incomplete) " + text;
  }

  const fs::path xdg_mime = sandbox / "xdg-mime-descriptors";
  const fs::path browser = sandbox / "browser-descriptors";
};

TEST_F(DesktopPrograms, GetOnlyTheStandardStreams) {
  // Inherited by the client, as a listening socket of whatever started it would be.
  const common::File inherited(::open("/dev/null", O_RDONLY));
  ASSERT_GE(inherited.descriptor(), 0);
  auto client = start_client({.program = "pellum_fixture_client"});
  client.wait_for("#greeting");
  EXPECT_EQ(lines_of(xdg_mime, 1), "0 1 2 \n");

  const std::string folder = (sandbox / "games").string();
  fs::create_directories(folder);
  client.run_async(
      "const open = (cmd, args) => window.__TAURI_INTERNALS__.invoke(cmd, args);"
      "open('plugin:opener|open_url', {url: 'https://example.com/'})"
      ".then(() => open('plugin:opener|reveal_item_in_dir', {path: arguments[0]}))"
      ".then(arguments[1], arguments[1])",
      "[\"" + folder + "/x\"]");
  EXPECT_EQ(lines_of(browser, 2), "0 1 2 \n0 1 2 \n");
}

}  // namespace
