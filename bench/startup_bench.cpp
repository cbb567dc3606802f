// Time from start to the first paint of the UI's page, and memory at rest summed over the program's processes
// (PSS), for the client and for a bare WebKitGTK window showing the same page from the same scheme.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/report.h"
#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;

// A private desktop as the tests of the real window have it, without their test framework.
class Desktop final : public fakes::RealWindowTest {
 public:
  Desktop() : RealWindowTest(false) {}
  void TestBody() override {}
  using RealWindowTest::start_client;
};

std::vector<int> descendants_and_self(int root) {
  const auto parents = fakes::processes();
  std::vector<int> found{root};
  for (std::size_t at = 0; at < found.size(); ++at) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == found[at]) found.push_back(pid);
    }
  }
  return found;
}

double pss_mebibytes(int root) {
  double kib = 0;
  for (const int pid : descendants_and_self(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
    }
  }
  return kib / 1024;
}

// When the process started, in milliseconds since the epoch (to the kernel's 10 ms).
double start_epoch_ms(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int index = 3; index <= 22 && rest >> field; ++index) {
  }
  const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream uptime_file("/proc/uptime");
  double uptime = 0;
  uptime_file >> uptime;
  const double now =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now - (uptime - started) * 1000;
}

struct Figures {
  double startup_ms;
  double pss_mib;
};

Figures measure(Desktop& desktop, const std::string& program) {
  auto client = desktop.start_client({.program = program});
  // The first paint as the page saw it.
  const std::string painted = client.run_async(R"(
    const done = arguments[0];
    const look = () => {
      const paint = performance.getEntriesByType("paint")[0];
      if (paint) done(performance.timeOrigin + paint.startTime); else requestAnimationFrame(look);
    };
    look();)");
  const double startup = std::stod(painted) - start_epoch_ms(client.pid());
  // At rest: until two readings a second apart differ by less than 1 %.
  double pss = pss_mebibytes(client.pid());
  for (int round = 0; round < 10; ++round) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double again = pss_mebibytes(client.pid());
    const bool settled = std::abs(again - pss) < pss / 100;
    pss = again;
    if (settled) break;
  }
  return {startup, pss};
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main() {
  setenv("NO_TRAY_ICON", "true", 1);
  Desktop desktop;
  std::vector<double> ours_ms, bare_ms, ours_mib, bare_mib;
  for (int round = 0; round < 5; ++round) {
    const Figures ours = measure(desktop, "pellum");
    const Figures bare = measure(desktop, "bench/bare_window");
    ours_ms.push_back(ours.startup_ms);
    ours_mib.push_back(ours.pss_mib);
    bare_ms.push_back(bare.startup_ms);
    bare_mib.push_back(bare.pss_mib);
  }
  const double ours_start = median(ours_ms), bare_start = median(bare_ms);
  const double ours_memory = median(ours_mib), bare_memory = median(bare_mib);
  std::printf("start to first paint: client %.0f ms, bare window %.0f ms (target: within 1.5 times)\n",
              ours_start, bare_start);
  std::printf(
      "memory at rest (PSS of all processes): client %.1f MiB, bare window %.1f MiB (target: within +30 "
      "MB)\n",
      ours_memory, bare_memory);
  bench::report("startup_ms", ours_start);
  bench::report("startup_bare_ms", bare_start);
  bench::report("startup_ratio", bare_start / ours_start);
  bench::report("startup_target_ratio", 1.5 * bare_start / ours_start);
  bench::report("startup_pss_mib", ours_memory);
  bench::report("startup_pss_bare_mib", bare_memory);
  bench::report("startup_pss_ratio", bare_memory / ours_memory);
  bench::report("startup_pss_target_ratio", (bare_memory + 30e6 / (1 << 20)) / ours_memory);
  return 0;
}
