/*
 * Builds an app on the recording backend, fills in its server and credentials, signs the user in
 * and publishes the handle.
 */
#include "testing/signed_in_app.h"

#include "common/runtime.h"
#include "database/interface.h"

namespace fakes {

SignedInApp::SignedInApp(const std::string& server_url, const database::DatabaseAuth& credentials,
                         const framework::AppBuilder& builder)
    : handle(builder.build(ui)) {
  {
    const auto db = database::interface::borrow_data_mut();
    db->base_url = server_url;
    db->auth = credentials;
  }
  // The state must be managed before set_status, which looks it up through the handle.
  handle.manage<client::app_state::SharedAppState>();
  set_status(client::app_state::AppStatus::SignedIn);
  *common::block_on(framework::APP_HANDLE->lock()) = handle;
}

}  // namespace fakes
