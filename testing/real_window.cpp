/*
 * Runs the built client in a real window on a virtual display and steers it through
 * WebKitWebDriver over HTTP. The test fixture first prepares the environment, the display and the
 * session bus, because the processes started later inherit them. A window client then starts the
 * program and the driver, opens a session, and turns its calls into requests under that session's
 * path. Failed requests surface as exceptions, while most waits that run out are recorded as test
 * failures. Helpers that read /proc tell which processes still live.
 */
#include "testing/real_window.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/credential_store.h"
#include "testing/eventually.h"

namespace fakes {

namespace {

namespace json = boost::json;

// The bus listens in the test's own folder, which goes with the test, whatever way the bus ends.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The fixed name under which the WebDriver standard passes a reference to an element in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// A free port outside the range from which the system gives sockets their ports, so that no socket of
// another test is given it between this check and its use.
int free_port() {
  // These values stay when the file cannot be opened, since a failed stream leaves them untouched.
  int low = 32768;
  int high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  static std::mt19937 random{std::random_device{}()};
  // Draws from a range shortened by the size of the system's own, then shifts what lies at or
  // above `low` past it. With 32768 to 60999, which is 28232 ports, the draw ends at 37303: 32767
  // stays, 32768 becomes 61000 and 37303 becomes 65535.
  std::uniform_int_distribution<int> pick(1024, 65535 - (high - low + 1));
  for (;;) {
    int port = pick(random);
    if (port >= low) port += high - low + 1;
    const common::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A bind that succeeds shows that the port is free on the loopback address now; otherwise the
    // loop draws another.
    if (::bind(socket.descriptor(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return port;
  }
}

// libcurl's write callback, called once for each piece of the body. Returning less than it was
// given would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The answer's status and body, or nothing when nobody listens.
std::optional<std::pair<long, std::string>> http(const char* method, const std::string& url,
                                                 const std::string& body) {
  CURL* curl = curl_easy_init();
  std::string answer;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps a proxy set in the environment from catching these loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // libcurl does not copy these bytes; `body` belongs to the caller and outlives the transfer. For
  // other methods the body is ignored.
  if (std::string_view(method) == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // A request that takes longer than two minutes ends with no answer, just like a refused
  // connection.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode done = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // An HTTP error status is still a completed transfer, so it is returned for the caller to judge.
  if (done != CURLE_OK) return std::nullopt;
  return std::pair{status, std::move(answer)};
}

// WebDriver wraps its results as {"value": ...}. Text that is not JSON, or has no such member,
// throws.
json::value value_of(const std::string& answer) {
  const json::value parsed = json::parse(answer);
  return parsed.as_object().at("value");
}

std::string decode_base64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t index = kAlphabet.find(c);
    // Skips the padding and any line breaks.
    if (index == kAlphabet.npos) continue;
    // Each character adds six bits, and a byte leaves as soon as eight are there. For "TQ==", T is
    // 19 and Q is 16, so `bits` is 1232 and `count` 12; four bits stay behind, and 1232 >> 4 is
    // 77, the letter M. Old bits that overflow at the top have already been written.
    bits = (bits << 6) | static_cast<unsigned>(index);
    if ((count += 6) >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return bytes;
}

}  // namespace

bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
  // last one is the end: in "42 (a) b) S 1" the state is S.
  const std::size_t close = line.rfind(')');
  // A zombie, state Z, has ended and only waits for its parent to collect it, so it does not count
  // as running.
  return close != line.npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Pairs of process and parent, read from /proc one by one, so the list is not a snapshot of a
// single moment.
std::vector<std::pair<int, int>> processes() {
  std::vector<std::pair<int, int>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // /proc also holds entries that are no processes; those of processes have names of digits
    // alone.
    if (name.find_first_not_of("0123456789") != name.npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    // A process that ended after the listing gives no line and is left out.
    if (close == line.npos || close + 2 >= line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    found.emplace_back(std::stoi(name), ppid);
  }
  return found;
}

// Finds direct children only, not grandchildren. It compares the file name of the command line's
// first argument, since the name in stat is cut to 15 characters and "WebKitWebProcess" has 16.
std::vector<int> children_running(int parent, const std::string& program) {
  std::vector<int> found;
  for (const auto& [pid, ppid] : processes()) {
    if (ppid != parent) continue;
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    // The arguments in cmdline are separated by null characters, so this reads just the program's
    // path.
    std::getline(file, first, '\0');
    if (fs::path(first).filename() == program) found.push_back(pid);
  }
  return found;
}

WindowClient::WindowClient(const Options& options) {
  // The client is started here, and the driver connects to it on a port chosen here: the port that the
  // driver picks itself when it starts the client comes from the system's range, where another socket
  // may take it before the client listens on it.
  const std::string target = "127.0.0.1:" + std::to_string(free_port());
  ::setenv("PELLUM_TEST_AUTOMATION", "1", 1);
  // env replaces itself with the program, so the child's process id is the client's own, which
  // `running` and `end_web_processes` depend on.
  std::vector<std::string> command{"env", "WEBKIT_INSPECTOR_SERVER=" + target, "GTK_OVERLAY_SCROLLING=1",
                                   built_program(options.program)};
  command.insert(command.end(), options.args.begin(), options.args.end());
  client_ = std::make_unique<ChildProcess>(std::move(command));

  const int port = free_port();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  driver_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port), "--target=" + target});
  // Any answer will do, whatever its status: it shows that the driver listens.
  if (!eventually([&] { return http("GET", base_ + "/status", "").has_value(); })) {
    throw std::runtime_error("WebKitWebDriver did not start");
  }
  renew_session();
}

// Also used after the page's process has died. The result of the DELETE is ignored, because the
// driver may have dropped that session already.
void WindowClient::renew_session() {
  if (!session_.empty()) http("DELETE", base_ + "/session/" + session_, "");
  std::optional<std::pair<long, std::string>> answer;
  const auto made = [&] {
    answer = http("POST", base_ + "/session", R"({"capabilities":{"alwaysMatch":{}}})");
    return answer && answer->first == 200;
  };
  // The driver waits until the client listens; an ended session may keep its place a moment longer.
  if (!eventually(made))
    throw std::runtime_error("WebDriver made no session: " + (answer ? answer->second : ""));
  session_ = std::string(value_of(answer->second).as_object().at("sessionId").as_string());
}

// Kills the page's processes as a crash would and returns with a fresh session; false means that
// there was none to kill.
bool WindowClient::end_web_processes() {
  const std::vector<int> pids = children_running(pid(), "WebKitWebProcess");
  for (const int process : pids) ::kill(process, SIGKILL);
  if (pids.empty()) return false;
  // The driver ends its session when the page's process dies.
  EXPECT_TRUE(eventually([&] {
    try {
      run("return null");
      // The script still ran, so the driver has not noticed the death yet; try again.
      return false;
    } catch (const std::exception& error) {
      // `request` puts the driver's error body into the exception, which is where this text comes
      // from. Other errors lead to another try.
      return std::string_view(error.what()).contains("invalid session id");
    }
  }));
  renew_session();
  return true;
}

// For moments when the page may be missing or changing. A script that returns null still gives
// "null", so an empty string means that the call failed.
std::string WindowClient::try_run(const std::string& script) {
  try {
    return run(script);
  } catch (const std::exception&) {
    return "";
  }
}

WindowClient::~WindowClient() {
  if (!driver_) return;
  // The session is ended while both processes are still there, and the client's process object
  // goes before the driver's.
  if (!session_.empty()) http("DELETE", base_ + "/session/" + session_, "");
  client_.reset();
}

// Without an id the destructor sends no DELETE, which suits a session whose window has closed.
void WindowClient::forget() { session_.clear(); }

std::string WindowClient::request(const char* method, const std::string& path, const std::string& body) {
  const auto answer =
      http(method, base_ + path, body.empty() && std::string_view(method) == "POST" ? "{}" : body);
  if (!answer) throw std::runtime_error(std::string("WebDriver did not answer ") + method + " " + path);
  if (answer->first != 200) throw std::runtime_error("WebDriver " + path + ": " + answer->second);
  return answer->second;
}

// Returns the result as JSON text, so a string comes back in quotes and null as "null". The script
// is escaped here, but `args` goes in as it is and must be a JSON array such as ["#ok"].
std::string WindowClient::run(const std::string& script, const std::string& args) {
  const std::string body =
      R"({"script":)" + json::serialize(json::string(script)) + R"(,"args":)" + args + "}";
  return json::serialize(value_of(request("POST", "/session/" + session_ + "/execute/sync", body)));
}

// The driver adds a callback after the given arguments, and the call returns when the script
// invokes it or the script timeout runs out.
std::string WindowClient::run_async(const std::string& script, const std::string& args) {
  const std::string body =
      R"({"script":)" + json::serialize(json::string(script)) + R"(,"args":)" + args + "}";
  return json::serialize(value_of(request("POST", "/session/" + session_ + "/execute/async", body)));
}

// Holds for the current session only; `renew_session` starts again with the driver's default.
void WindowClient::set_script_timeout(std::chrono::milliseconds timeout) {
  request("POST", "/session/" + session_ + "/timeouts",
          R"({"script":)" + std::to_string(timeout.count()) + "}");
}

// Looks in the frame that is current now, and throws when nothing matches, so `wait_for` should
// come first for content that appears late.
std::string WindowClient::element(const std::string& selector) {
  const json::object query{{"using", "css selector"}, {"value", selector}};
  const json::value found =
      value_of(request("POST", "/session/" + session_ + "/element", json::serialize(query)));
  return std::string(found.as_object().at(kElementKey).as_string());
}

void WindowClient::wait_for(const std::string& selector) {
  // The selector travels as an argument instead of being pasted into the script, so quotes inside
  // it do no harm.
  const std::string script = "return document.querySelector(arguments[0]) !== null";
  const std::string args = "[" + json::serialize(json::string(selector)) + "]";
  // Running out of time marks the test as failed but does not throw, so the caller goes on.
  EXPECT_TRUE(eventually([&] { return run(script, args) == "true"; })) << "no element " << selector;
}

std::string WindowClient::text(const std::string& selector) {
  return std::string(
      value_of(request("GET", "/session/" + session_ + "/element/" + element(selector) + "/text"))
          .as_string());
}

void WindowClient::click(const std::string& selector) {
  request("POST", "/session/" + session_ + "/element/" + element(selector) + "/click");
}

// Later commands act inside the frame until another switch. The frame is looked up from the
// current one, so nested frames are entered one call at a time.
void WindowClient::switch_to_frame(const std::string& frame) {
  const json::object target{{"id", json::object{{kElementKey, element(frame)}}}};
  request("POST", "/session/" + session_ + "/frame", json::serialize(target));
}

void WindowClient::switch_to_top() { request("POST", "/session/" + session_ + "/frame", R"({"id":null})"); }

void WindowClient::click_in_frame(const std::string& frame, const std::string& selector) {
  switch_to_frame(frame);
  wait_for(selector);
  click(selector);
  // Goes up one level, not to the top, so a caller that was already inside a frame is back where
  // it started.
  request("POST", "/session/" + session_ + "/frame/parent");
}

std::string WindowClient::title() {
  return std::string(value_of(request("GET", "/session/" + session_ + "/title")).as_string());
}

WindowRect WindowClient::rect() {
  const json::object rect = value_of(request("GET", "/session/" + session_ + "/window/rect")).as_object();
  // Read as double because the driver may send either whole numbers or fractions; the cast drops
  // the fraction, so 800.5 becomes 800.
  const auto number = [&](const char* key) { return static_cast<int>(rect.at(key).to_number<double>()); };
  return {number("x"), number("y"), number("width"), number("height")};
}

// Returns the rectangle that the driver reports afterwards, which can differ from the one asked
// for.
WindowRect WindowClient::set_rect(int width, int height) {
  const json::object wanted{{"width", width}, {"height", height}};
  const json::object rect =
      value_of(request("POST", "/session/" + session_ + "/window/rect", json::serialize(wanted))).as_object();
  const auto number = [&](const char* key) { return static_cast<int>(rect.at(key).to_number<double>()); };
  return {number("x"), number("y"), number("width"), number("height")};
}

void WindowClient::screenshot(const fs::path& png) {
  const json::value image = value_of(request("GET", "/session/" + session_ + "/screenshot"));
  put_file(png, decode_base64(image.as_string()));
}

// The qualified name is needed, since this member hides the free function.
bool WindowClient::running() { return client_ && fakes::running(client_->pid()); }

// Variables are set before the processes that read them start, as a child gets a copy of the
// environment at its start. Clients must therefore be created after the fixture.
RealWindowTest::RealWindowTest(bool tray) {
  const fs::path runtime = sandbox / "runtime";
  fs::create_directories(runtime);
  // The XDG rules want the runtime folder open to its owner alone.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (sandbox / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (sandbox / "cache").c_str(), 1);
  ::unsetenv("NO_TRAY_ICON");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  // In a sanitized client, WebKit's JavaScriptCore releases its own shared objects through the program's
  // instrumented copies of the standard library's templates, whose type check cannot know JSC's types.
  // JSC is built without type information, so UBSan sees an invalid vptr rather than a type a vptr_check
  // entry could name: only the check in the functions JSC enters is off, by their names.
  const fs::path suppressions = sandbox / "ubsan.supp";
  put_file(suppressions, "vptr:std::_Sp_counted_base<*>::_M_release_last_use\n");
  ::setenv("UBSAN_OPTIONS", ("print_stacktrace=1:suppressions=" + suppressions.string()).c_str(), 1);
  // No accessibility bus on the test machine.
  ::setenv("NO_AT_BRIDGE", "1", 1);

  // Xvfb picks a free display and tells it on standard output, so parallel tests never collide.
  xvfb_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
      ChildProcess::Output::Capture);
  // Blocks until Xvfb has written the number of its display; "99" becomes ":99".
  const auto display = xvfb_->read_line();
  if (!display) throw std::runtime_error("Xvfb did not start");
  ::setenv("DISPLAY", (":" + *display).c_str(), 1);

  // A bus that starts no services: no keyring, so no prompt.
  const fs::path bus_config = sandbox / "bus.conf";
  put_file(bus_config, fmt::format(fmt::runtime(kBusConfig), sandbox.path().native()));
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + bus_config.string(), "--nofork",
                               "--print-address=1"},
      ChildProcess::Output::Capture);
  // The configuration names only a folder, and the bus chooses its socket there, so the address is
  // known only from this line.
  const auto address = bus_->read_line();
  if (!address) throw std::runtime_error("dbus-daemon did not start");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

  if (tray) {
    watcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{built_program("testing/status_notifier_watcher")},
        ChildProcess::Output::Converse);
    // Going on only after this word means that a client started later finds the watcher already
    // running.
    if (watcher_->read_line() != "ready")
      throw std::runtime_error("the StatusNotifier watcher did not start");
  }
}

RealWindowTest::~RealWindowTest() = default;

bool RealWindowTest::click_tray(const std::string& label) {
  if (!watcher_) return false;
  // The client registers its item a moment after its window shows.
  return eventually([&] {
    // One line out and one line back per try, which keeps questions and answers in step. Any reply
    // but "clicked" leads to another try.
    watcher_->write_line("click " + label);
    return watcher_->read_line() == "clicked";
  });
}

void RealWindowTest::close_and_wait(WindowClient& client) {
  try {
    client.run_async("window.__TAURI_INTERNALS__.invoke('plugin:window|close').then(() => arguments[0]())");
  } catch (const std::runtime_error&) {
    // The window may be gone before the driver hears the script's end.
  }
  // Done before the wait, so that the client's destructor will not address the closed session.
  client.forget();
  EXPECT_TRUE(eventually([&] { return !client.running(); })) << "the program did not end";
}

// Needs the bus address that the constructor has set. The password reaches the daemon through
// standard input, and a trial write is repeated until the service takes it.
void RealWindowTest::start_keyring() {
  put_file(sandbox / "keyring-password", "test");
  keyring_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "sh", "-c", R"(exec gnome-keyring-daemon --foreground --unlock --components=secrets <"$0")",
      (sandbox / "keyring-password").string()});
  const auto store = platform::system_credential_store();
  if (!eventually([&] { return store->set("probe", "probe", "probe").has_value(); })) {
    throw std::runtime_error("the keyring did not answer");
  }
}

// Three parts make links end up in a file: a script that appends its argument to "opened", a
// desktop entry that runs it, and a list that makes this entry the default for http, https and
// mailto.
void RealWindowTest::use_test_browser() {
  const fs::path script = sandbox / "browser.sh";
  put_file(script, "#!/bin/sh\necho \"$1\" >> \"" + (sandbox / "opened").string() + "\"\n");
  // The desktop entry runs the script directly, so it must be executable.
  fs::permissions(script, fs::perms::owner_all);
  put_file(data_root.parent_path() / "applications" / "test-browser.desktop",
           "[Desktop Entry]\nType=Application\nName=browser\nExec=" + script.string() +
               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
  put_file(sandbox / "config" / "mimeapps.list",
           "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
           "x-scheme-handler/https=test-browser.desktop\nx-scheme-handler/mailto=test-browser.desktop\n");
}

std::string RealWindowTest::browser_links() const {
  const fs::path opened = sandbox / "opened";
  // The script creates the file with the first link, so no file means that nothing has been opened
  // yet.
  return fs::exists(opened) ? file_text(opened) : "";
}

// Starts the program once more, blocks until that process ends and returns its exit code.
int RealWindowTest::start_again(const std::vector<std::string>& args, const std::string& program) {
  std::vector<std::string> command{built_program(program)};
  command.insert(command.end(), args.begin(), args.end());
  return ChildProcess(command).wait().code;
}

}  // namespace fakes
