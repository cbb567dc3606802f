// The client without its UI, for one download of a version (by default "v1") of the game "g". The tests kill
// and restart it; the benchmark times it.
//
//   download_client download|resume <sandbox folder> <server url> <private key file> <connections> [version]
#include <fmt/core.h>

#include "common/runtime.h"
#include "database/interface.h"
#include "download_manager/download_manager_frontend.h"
#include "src/commands/downloads.h"
#include "src/lib.h"
#include "testing/pellum_server.h"
#include "testing/sandbox.h"

namespace {

using namespace pellum_app_lib;

// The error, or nothing once the game is installed.
std::string run(bool resume, const std::string& version) {
  const AppHandle app = app_builder().build(nullptr);
  const auto ended = std::make_shared<common::Channel<std::string>>(1);
  app.listen("update_library", [ended](const std::string&) { ended->send_unbounded(""); });
  app.listen("download_error", [ended](const std::string& error) { ended->send_unbounded(error); });
  common::block_on(setup(app), common::blocking_pool());

  const Reply reply = common::block_on(
      resume ? commands::resume_download(app, "g")
             : commands::download_game(app, "g", version, database::Platform::Linux, 0, true));
  const std::string error = reply ? *common::block_on(ended->receive()) : reply.error();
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
  const std::string error = run(argv[1] == std::string_view("resume"), argc == 7 ? argv[6] : "v1");
  common::shutdown_runtime();
  if (!error.empty()) fmt::print(stderr, "{}\n", error);
  return error.empty() ? 0 : 1;
}
