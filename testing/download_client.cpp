// The client without its UI, for one download of a version (by default "v1") of the game "g". The tests kill
// and restart it; the benchmark times it. With "measure", it downloads and then prints its resident memory
// before the download and after it, in MiB, as "resident <before> <after>"; with "library", the same for a
// fetch of the library in place of the download.
//
//   download_client download|resume|measure|library <sandbox folder> <server url> <private key file>
//   <connections>
//                   [version]
#include <fmt/core.h>

#include <fstream>
#include <thread>

#include "common/guarded.h"
#include "common/runtime.h"
#include "database/interface.h"
#include "download_manager/download_manager_frontend.h"
#include "src/commands/downloads.h"
#include "src/commands/library.h"
#include "src/lib.h"
#include "testing/pellum_server.h"
#include "testing/sandbox.h"

namespace {

using namespace pellum_app_lib;

// As the soak benchmark reads it.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// The library, fetched anew, in place of a download.
std::string measure_library_fetch(const AppHandle& app) {
  const double before = resident_mib();
  // The reply is handed on, as to the UI, before the memory is read.
  if (const Reply reply = common::block_on(commands::fetch_library(app, true)); !reply) return reply.error();
  fmt::print("resident {:.0f} {:.0f}\n", before, resident_mib());
  std::fflush(stdout);
  return "";
}

// The error, or nothing once the game is installed.
std::string run(bool resume, bool measure, bool library, const std::string& version) {
  const AppHandle app = app_builder().build(nullptr);
  const auto ended = std::make_shared<common::Channel<std::string>>(1);
  const auto last_queue = std::make_shared<common::Guarded<std::string>>();
  app.listen("update_library", [ended](const std::string&) { ended->send_unbounded(""); });
  app.listen("download_error", [ended](const std::string& error) { ended->send_unbounded(error); });
  app.listen("update_queue", [last_queue](const std::string& queue) { *last_queue->lock() = queue; });
  common::block_on(setup(app), common::blocking_pool());
  if (library) return measure_library_fetch(app);

  const double before = resident_mib();
  const Reply reply = common::block_on(
      resume ? commands::resume_download(app, "g")
             : commands::download_game(app, "g", version, database::Platform::Linux, 0, true));
  const std::string error = reply ? *common::block_on(ended->receive()) : reply.error();
  if (measure && error.empty()) {
    // The download has left the queue, and the client is idle as a user would leave it.
    while (!last_queue->lock()->ends_with("[]}")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fmt::print("resident {:.0f} {:.0f}\n", before, resident_mib());
    std::fflush(stdout);
  }
  common::block_on(download_manager::DOWNLOAD_MANAGER->ensure_terminated());
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does.
  common::limit_allocator_arenas();
  if (argc != 6 && argc != 7) return 2;
  fakes::enter_sandbox(argv[2]);
  {
    const auto db = database::interface::borrow_data_mut();
    db->base_url = argv[3];
    db->auth = {.private_key = fakes::file_text(argv[4]), .client_id = fakes::kClientId};
    db->settings.maxDownloadThreads = std::stoul(argv[5]);
  }
  const std::string_view mode = argv[1];
  const std::string error =
      run(mode == "resume", mode == "measure", mode == "library", argc == 7 ? argv[6] : "v1");
  common::shutdown_runtime();
  if (!error.empty()) fmt::print(stderr, "{}\n", error);
  return error.empty() ? 0 : 1;
}
