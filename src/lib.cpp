#include "src/lib.h"

#include "client/app_state.h"
#include "common/log.h"
#include "database/interface.h"
#include "download_manager/download_manager_frontend.h"
#include "games/scan.h"
#include "remote/auth.h"
#include "remote/fetch_object.h"
#include "remote/server_proto.h"
#include "src/dispatcher.h"

namespace pellum_app_lib {

constexpr common::Logger logger{"pellum_app_lib"};

framework::AppBuilder app_builder() {
  return framework::AppBuilder()
      .invoke_handler(dispatcher::invoke_handler)
      .register_asynchronous_uri_scheme("object", remote::fetch_object::fetch_object)
      .register_asynchronous_uri_scheme("server", remote::server_proto::handle_server_request);
}

common::Async<> setup(framework::AppHandle app) {
  ::download_manager::DOWNLOAD_MANAGER.set(std::make_unique<::download_manager::DownloadManager>(app));

  logger.debug("checking if database is set up");
  const bool configured = !database::interface::borrow_data()->base_url.empty();
  ::games::scan::scan_install_dirs();

  client::app_state::AppState state;
  if (configured) {
    auto fetched = co_await remote::auth::fetch_user();
    state.replace(fetched.first, std::move(fetched.second));
  }
  logger.info("initialized pellum client");

  app.manage<client::app_state::SharedAppState>(std::move(state));
  const auto handle = co_await framework::APP_HANDLE->lock();
  *handle = app;
}

}  // namespace pellum_app_lib
