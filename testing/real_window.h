#pragma once

// Tests of the real window: the real executable on a private X server and session bus, driven through
// WebKitWebDriver.
//
//   class MyWindowTest : public fakes::RealWindowTest {};
//
//   TEST_F(MyWindowTest, ShowsTheLibrary) {
//     setenv("NO_TRAY_ICON", "true", 1);      // the client inherits this process's environment,
//                                            // whose data root is data_root (see SandboxTest)
//     auto client = start_client();          // "pellum" (the embedded UI); {.program =
//     "pellum_fixture_client"}
//                                            // shows the test page of framework/tests/fixture_ui instead
//     client.wait_for("#greeting");          // a CSS selector, waited for with a deadline
//     EXPECT_EQ(client.text("#greeting"), "托凡游戏");
//     // A script's value as JSON text; `arguments` holds the JSON array passed in.
//     EXPECT_EQ(client.run("return document.title"), R"("Pellum fixture")");
//     // An asynchronous one ends by calling arguments[arguments.length - 1](value).
//     client.run_async("window.__TAURI_INTERNALS__.invoke('fetch_state').then(arguments[0])");
//     client.screenshot(fakes::built_program("my-window.png"));
//   }
//
// Each test is a process of its own: the desktop (Xvfb with -displayfd, a dbus-daemon, and when asked a
// fake StatusNotifier watcher that shows the tray) lives as long as the test.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sandbox_test.h"

namespace fakes {

// Every process of the machine, as (pid, parent's pid).
std::vector<std::pair<int, int>> processes();
// Whether the process runs (and has not ended, waiting to be reaped).
bool running(int pid);
// The children of `parent` that run `program` (the file name of the program they started with).
std::vector<int> children_running(int parent, const std::string& program);

struct WindowRect {
  int x, y, width, height;
};

// One client, driven by WebKitWebDriver. Ending it deletes the session and kills the client.
class WindowClient {
 public:
  struct Options {
    std::string program = "pellum";
    std::vector<std::string> args;
  };

  explicit WindowClient(const Options& options);
  WindowClient(const WindowClient&) = delete;
  WindowClient(WindowClient&&) = default;
  ~WindowClient();

  // The script's value as JSON; `args` is the JSON array of its arguments.
  std::string run(const std::string& script, const std::string& args = "[]");
  std::string run_async(const std::string& script, const std::string& args = "[]");
  // How long run_async waits for its script (30 s unless set), until the session is renewed.
  void set_script_timeout(std::chrono::milliseconds timeout);
  // Fails the test when no element matches before the deadline.
  void wait_for(const std::string& selector);
  std::string text(const std::string& selector);
  void click(const std::string& selector);
  // Clicks an element of the document in the frame element `frame`, as a user would.
  void click_in_frame(const std::string& frame, const std::string& selector);
  // Later calls act in the frame that the selector finds, until switch_to_top.
  void switch_to_frame(const std::string& frame);
  void switch_to_top();
  std::string title();
  WindowRect rect();
  // Moves and resizes the window; the answer is the window's rectangle afterwards.
  WindowRect set_rect(int width, int height);
  void screenshot(const std::filesystem::path& png);

  // Whether the client's process still runs.
  bool running();
  int pid() const { return client_ ? client_->pid() : 0; }
  // Ends the session without closing the client (for a client that is about to exit by itself).
  void forget();
  // A new session with the same client, for one that the driver ended (as it does when the page's process
  // dies).
  void renew_session();
  // Ends the client's web processes as a crash would, and drives the page that comes after them in a new
  // session; false when there was no web process to end.
  bool end_web_processes();
  // The script's value, or "" while there is no page to run it (one is being replaced).
  std::string try_run(const std::string& script);

 private:
  std::string request(const char* method, const std::string& path, const std::string& body = "");
  std::string element(const std::string& selector);

  std::unique_ptr<ChildProcess> client_;
  std::unique_ptr<ChildProcess> driver_;
  std::string base_;
  std::string session_;
};

class RealWindowTest : public SandboxTest {
 protected:
  // `tray`: whether the session bus has a StatusNotifier watcher, without which the client has no tray.
  explicit RealWindowTest(bool tray = true);
  ~RealWindowTest() override;

  WindowClient start_client(const WindowClient::Options& options = {}) { return WindowClient(options); }
  // Clicks the client's tray menu entry of that label; false when there is none.
  bool click_tray(const std::string& label);
  // Closes the client's window the way its title bar does, and waits until the program has ended (as it
  // does without a tray).
  void close_and_wait(WindowClient& client);
  // Another start of the program, not driven, as a user would make it; its exit code.
  int start_again(const std::vector<std::string>& args, const std::string& program = "pellum");
  // A keyring on the window's bus, unlocked and answering when this returns, for the credentials that a
  // sign-in stores.
  void start_keyring();
  // Makes a browser of the test's own the desktop's handler of web and mail links; it writes down each link
  // it is given, one a line, which browser_links() reads.
  void use_test_browser();
  std::string browser_links() const;

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> watcher_;
  std::unique_ptr<ChildProcess> keyring_;
};

}  // namespace fakes
