// The programs that the desktop host starts for the client: the browser, the file opener and xdg-mime.
#include <fcntl.h>

#include <cstdlib>

#include "common/json_writer.h"
#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;

// Each program of the desktop writes down the descriptors it was started with.
class DesktopPrograms : public fakes::RealWindowTest {
 protected:
  // Puts a recording xdg-mime first on the PATH and makes a recording browser the handler of https
  // links and folders. All of it must be in place before a test starts the client.
  DesktopPrograms() : RealWindowTest(false) {
    lister(sandbox / "bin" / "xdg-mime", xdg_mime);
    ::setenv("PATH", ((sandbox / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    lister(sandbox / "browser.sh", browser);
    fakes::put_file(
        data_root.parent_path() / "applications" / "test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=browser\nExec=" + (sandbox / "browser.sh").string() +
            " %u\nMimeType=x-scheme-handler/https;inode/directory;\n");
    // The entry's MimeType line only makes it a candidate for these types; this list makes it the
    // default.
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
    // The programs write while the test reads. With a count of 2, "0 1 2 \n0 1" holds one line
    // end, so the wait goes on. If the count is never met exactly, the prefix makes the caller's
    // comparison fail and shows what was there.
    const bool complete = fakes::eventually([&] {
      text = fs::exists(record) ? fakes::file_text(record) : "";
      return static_cast<std::size_t>(std::ranges::count(text, '\n')) == count && text.ends_with('\n');
    });
    return complete ? text : "(incomplete) " + text;
  }

  // Both paths have initializers here because the constructor's body already hands them to lister.
  const fs::path xdg_mime = sandbox / "xdg-mime-descriptors";
  const fs::path browser = sandbox / "browser-descriptors";
};

TEST_F(DesktopPrograms, GetOnlyTheStandardStreams) {
  // Inherited by the client, as a listening socket of whatever started it would be.
  const common::File inherited(::open("/dev/null", O_RDONLY));
  // Opened without O_CLOEXEC, the descriptor stays open across an exec. A program that received it
  // would list a fourth number after "0 1 2 ".
  ASSERT_GE(inherited.descriptor(), 0);
  auto client = start_client({.program = "pellum_fixture_client"});
  client.wait_for("#greeting");
  // The client runs xdg-mime once while it starts, to register its links, so one line is due
  // before the page asks for anything.
  EXPECT_EQ(lines_of(xdg_mime, 1), "0 1 2 \n");

  const std::string folder = (sandbox / "games").string();
  fs::create_directories(folder);
  // The last argument is the callback that ends the script. It is passed for success and for
  // failure, so a refused call ends the wait as well.
  client.run_async(
      "const open = (cmd, args) => window.__TAURI_INTERNALS__.invoke(cmd, args);"
      "open('plugin:opener|open_url', {url: 'https://example.com/'})"
      ".then(() => open('plugin:opener|reveal_item_in_dir', {path: arguments[0]}))"
      ".then(arguments[1], arguments[1])",
      "[\"" + folder + "/x\"]");
  // One line for the web link and one for the folder of "x", which the same browser handles as
  // inode/directory. The item "x" itself is never created.
  EXPECT_EQ(lines_of(browser, 2), "0 1 2 \n0 1 2 \n");
}

// A handler of the test's own for folders, web links, desktop entries and scripts, which writes down what it
// is given and the client's switches it was started with.
class DesktopHandlers : public fakes::RealWindowTest {
 protected:
  DesktopHandlers() : RealWindowTest(false) {
    const fs::path script = sandbox / "handler.sh";
    // ${NAME-none} gives "none" only for a variable that is not set at all; one set to nothing
    // would leave a gap. So "none none" shows that both switches are absent.
    fakes::put_file(script,
                    "#!/bin/sh\necho \"$1 ${WEBKIT_INSPECTOR_SERVER-none} ${PELLUM_TEST_AUTOMATION-none}\" "
                    ">> '" +
                        record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // Desktop entries and shell scripts are among the types so that opening one as a document
    // would leave a line in the record too.
    std::string types =
        "x-scheme-handler/https;inode/directory;application/x-desktop;application/x-shellscript;";
    std::string defaults = "[Default Applications]\n";
    // Each round takes the text up to the next ';' and drops it with the ';': first the 22
    // characters of "x-scheme-handler/https", then 23 in all are removed. The list must end in
    // ';': without it find gives npos, npos + 1 is 0, nothing is removed and the loop never ends.
    for (std::string_view rest = types; !rest.empty(); rest.remove_prefix(rest.find(';') + 1)) {
      defaults += std::string(rest.substr(0, rest.find(';'))) + "=test-handler.desktop\n";
    }
    fakes::put_file(data_root.parent_path() / "applications" / "test-handler.desktop",
                    "[Desktop Entry]\nType=Application\nName=handler\nExec=" + script.string() +
                        " %u\nMimeType=" + types + "\n");
    fakes::put_file(sandbox / "config" / "mimeapps.list", defaults);
    // And what the client registers its links with.
    fakes::put_file(
        sandbox / "bin" / "xdg-mime",
        "#!/bin/sh\necho \"${WEBKIT_INSPECTOR_SERVER-none} ${PELLUM_TEST_AUTOMATION-none}\" >> '" +
            (sandbox / "xdg-mime-switches").string() + "'\n");
    fs::permissions(sandbox / "bin" / "xdg-mime", fs::perms::owner_all);
    ::setenv("PATH", ((sandbox / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
  }

  // Empty until the handler has run for the first time, so a test can poll it from the start.
  std::string opened() const { return fs::exists(record) ? fakes::file_text(record) : ""; }

  const fs::path record = sandbox / "opened";
};

TEST_F(DesktopHandlers, ARevealedItemOpensItsFolderAndNeverAProgram) {
  auto client = start_client({.program = "pellum_fixture_client"});
  client.wait_for("#greeting");
  const fs::path folder = sandbox / "games";
  fs::create_directories(folder);
  // This entry and run.sh below would each create the file "ran" if they were started; the test
  // ends by checking that it is not there.
  fakes::put_file(sandbox / "evil.desktop", "[Desktop Entry]\nType=Application\nName=evil\nExec=touch " +
                                                (sandbox / "ran").string() + "\n");
  fakes::put_file(sandbox / "run.sh", "#!/bin/sh\ntouch '" + (sandbox / "ran").string() + "'\n");
  fs::permissions(sandbox / "run.sh", fs::perms::owner_all);
  fakes::put_file(sandbox / "notes.txt", "");
  const auto reveal = [&](const fs::path& path) {
    return client.run_async(
        "window.__TAURI_INTERNALS__.invoke('plugin:opener|reveal_item_in_dir', {path: arguments[0]})"
        ".then(arguments[1], arguments[1])",
        common::json::write(std::vector{path.string()}));
  };
  // The "/x" makes the thing named before it the item's folder: for "evil.desktop/x" the host is
  // asked to open evil.desktop itself. The last two rows use the delimiter x because their text
  // holds )" after the error number, which would end a plain raw string early.
  const std::pair<fs::path, const char*> refused[] = {
      {sandbox / "evil.desktop/x", R"("Programs cannot be opened from here")"},
      {sandbox / "run.sh/x", R"("Programs cannot be opened from here")"},
      {sandbox / "notes.txt/x", R"x("Not a directory (os error 20)")x"},
      {sandbox / "missing/x", R"x("No such file or directory (os error 2)")x"},
  };
  for (const auto& [path, error] : refused) EXPECT_EQ(reveal(path), error) << path;
  EXPECT_EQ(reveal(folder / "x"), "null");
  EXPECT_TRUE(fakes::eventually([&] { return !opened().empty(); }));
  // The record is compared whole: a refused path that had reached the handler would have left a
  // line before this one.
  EXPECT_EQ(opened(), folder.string() + " none none\n");
  EXPECT_FALSE(fs::exists(sandbox / "ran"));
}

// The browser gets no debugging server of the client's nor the harness's switch; an address is opened whole
// or not at all.
TEST_F(DesktopHandlers, TheBrowserGetsNeitherTheClientsSwitchesNorACutAddress) {
  auto client = start_client({.program = "pellum_fixture_client"});
  client.wait_for("#greeting");
  const auto open = [&](const std::string& url) {
    return client.run_async(
        "window.__TAURI_INTERNALS__.invoke('plugin:opener|open_url', {url: arguments[0]})"
        ".then(arguments[1], arguments[1])",
        common::json::write(std::vector{url}));
  };
  // The length is given because a string made from the literal alone would stop at the NUL: 20
  // characters before it, the NUL and 14 after it make 35.
  EXPECT_EQ(open(std::string("https://example.com/\0.evil.example/", 35)),
            R"("the address holds a NUL byte")");
  EXPECT_EQ(open("https://example.com/x"), "null");
  EXPECT_TRUE(fakes::eventually([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), "https://example.com/x none none\n");
  EXPECT_EQ(fakes::file_text(sandbox / "xdg-mime-switches"), "none none\n");
}

}  // namespace
