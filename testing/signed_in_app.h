#pragma once

#include <memory>
#include <string>

#include "client/app_state.h"
#include "database/models.h"
#include "framework/app.h"
#include "testing/recording_backend.h"

namespace fakes {

inline const client::app_state::User kUser{"u1", "ann", true, "Ann", ""};

// The application as set-up leaves it for a signed-in user, with a recording backend. One per process.
struct SignedInApp {
  SignedInApp(const std::string& server_url, const database::DatabaseAuth& credentials,
              const framework::AppBuilder& builder = {});

  client::app_state::SharedAppState& state() const {
    return handle.state<client::app_state::SharedAppState>();
  }
  void set_status(client::app_state::AppStatus status) const { state().lock()->replace(status, kUser); }

  const std::shared_ptr<RecordingBackend> ui = std::make_shared<RecordingBackend>();
  const framework::AppHandle handle;
};

}  // namespace fakes
