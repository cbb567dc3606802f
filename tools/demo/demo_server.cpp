// The demo behind `make run`: the demo's servers (see demo.h), then the client pointed at them through the
// edition's settings, in a data root of its own, until it exits. Commands typed on standard input act as the
// user's phone does (the QR sign-in) or restart the client.
//
//   pellum_demo [--depot-rate <bytes per second, with K, M or G>] <client program> <sample games folder>
//               <folder for the client's data root>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/keyring.h"
#include "tools/demo/demo.h"

namespace {

namespace fs = std::filesystem;

// Slow enough to watch the larger game's download: its speed, the time left, pause and the queue.
constexpr std::uint64_t kDefaultDepotRate = 4'000'000;
constexpr std::uint64_t kLargeGameBytes = 300'000'000;

std::optional<std::uint64_t> parse_rate(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  const std::string_view unit(end, text.data() + text.size());
  const std::uint64_t factor = unit.empty()  ? 1
                               : unit == "K" ? 1'000
                               : unit == "M" ? 1'000'000
                               : unit == "G" ? 1'000'000'000
                                             : 0;
  if (factor == 0 || value > UINT64_MAX / factor) return std::nullopt;
  return value * factor;
}

void say(const std::string& text) {
  fmt::print("{}\n", text);
  std::fflush(stdout);
}

constexpr auto kHelp =
    "Commands (type one and press Enter):\n"
    "  scan      the QR code that the sign-in page shows has been scanned on the phone\n"
    "  confirm   ... and the sign-in has been confirmed there: the client signs in\n"
    "  restart   ends the client and starts it again on the same data (it checks for updates at start)\n"
    "  help      this list";

void run_command(std::string_view line, demo::DemoServers& servers, std::atomic<pid_t>& client,
                 std::atomic<bool>& restarting) {
  constexpr std::string_view kBlanks = " \t\r";
  line.remove_prefix(std::min(line.find_first_not_of(kBlanks), line.size()));
  line.remove_suffix(line.size() - std::min(line.find_last_not_of(kBlanks) + 1, line.size()));
  if (line == "scan") {
    say(servers.scan_qr() ? "The QR code has been scanned." : "No QR code has been shown yet.");
  } else if (line == "confirm") {
    say(servers.confirm_qr() ? "The QR sign-in has been confirmed." : "No QR code has been shown yet.");
  } else if (line == "restart") {
    restarting = true;
    if (const pid_t pid = client; pid > 0) ::kill(pid, SIGTERM);
  } else if (line == "help") {
    say(kHelp);
  } else if (!line.empty()) {
    say(fmt::format("Unknown command \"{}\". Type help for the list.", line));
  }
}

// Reads commands until standard input ends or the demo stops; it never waits long for a line, so that the
// demo can end at any time.
void read_commands(std::stop_token stop, demo::DemoServers& servers, std::atomic<pid_t>& client,
                   std::atomic<bool>& restarting) {
  std::string input;
  while (!stop.stop_requested()) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char bytes[256];
    const ssize_t read = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (read <= 0) return;
    input.append(bytes, static_cast<std::size_t>(read));
    for (std::size_t end; (end = input.find('\n')) != input.npos; input.erase(0, end + 1)) {
      run_command(std::string_view(input).substr(0, end), servers, client, restarting);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  demo::Options options{.large_game_bytes = kLargeGameBytes, .depot_rate = kDefaultDepotRate};
  if (args.size() >= 2 && args[0] == "--depot-rate") {
    const auto rate = parse_rate(args[1]);
    if (!rate) {
      fmt::print(stderr, "{}: --depot-rate wants bytes per second, such as 4M, or 0 for no limit\n", argv[0]);
      return 2;
    }
    options.depot_rate = *rate;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3) {
    fmt::print(stderr,
               "usage: {} [--depot-rate <bytes per second>] <client program> <sample games folder> "
               "<data folder>\n",
               argv[0]);
    return 2;
  }
  const fs::path client = fs::absolute(args[0]), data = fs::absolute(args[2]);
  demo::DemoServers servers(args[1], options);
  servers.point_clients_here();
  // Away from the user's own data, settings and keyring: a keyring of the demo's on a bus of its own keeps
  // the database key and the contacts token.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
  const fs::path session = data / "session";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (session / "bus").native()).c_str(), 1);
  const fakes::PrivateKeyring keyring(session);

  say(fmt::format(
      "Pellum demo\n"
      "  server        {}\n  contacts      {}\n  website       {}\n  depot         {} ({})\n"
      "  data root     {}/pellum\n"
      "  sign in as    {} / {}, or by SMS to {} with the code {}, or by QR code (type scan, then confirm)\n"
      "{}",
      servers.server.url(), servers.contacts.api_base(), servers.website_origin(), servers.depot.url(),
      options.depot_rate ? fmt::format("{} bytes per second", options.depot_rate) : "no rate limit",
      data.string(), demo::kAccount.username, demo::kAccount.password, demo::kPhone.username,
      demo::kPhone.sms_code, kHelp));
  servers.on_update([](const demo::SampleGame& game) {
    say(
        fmt::format("{} 1.1 is out. The client looks for updates at its start and every 30 minutes: type "
                    "restart to see it now.",
                    game.name));
  });

  std::atomic<pid_t> running = 0;
  std::atomic<bool> restarting = false;
  const std::jthread commands(read_commands, std::ref(servers), std::ref(running), std::ref(restarting));
  for (;;) {
    fakes::ChildProcess program({client.string()});
    running = program.pid();
    const int code = program.wait().code;
    running = 0;
    if (!restarting.exchange(false)) return code;
    say("Restarting the client.");
  }
}
