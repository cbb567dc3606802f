#include "src/connectivity.h"

#include "client/app_state.h"
#include "database/interface.h"
#include "remote/auth.h"
#include "remote/connectivity.h"

namespace pellum_app_lib::connectivity {
namespace {

using client::app_state::AppState;
using client::app_state::AppStatus;
using client::app_state::SharedAppState;
using common::Async;

void announce(const framework::AppHandle& app, const AppState& state) {
  if (!emit_update_state(app, state)) common::fatal("failed to emit state update");
}

class AppStateListener final : public remote::connectivity::Listener {
 public:
  explicit AppStateListener(framework::AppHandle app) : app_(std::move(app)) {}

  Async<> server_unreachable() override {
    const auto state = app_.state<SharedAppState>().lock();
    state->go_offline();
    announce(app_, *state);
    co_return;
  }

  // Leaves Offline: with credentials stored, for what a user fetch finds; without, for the status from
  // before.
  Async<> server_reachable() override {
    {
      const auto state = app_.state<SharedAppState>().lock();
      if (state->status() != AppStatus::Offline) co_return;
      // Without credentials the status from before is known: signed out, or not configured.
      if (!database::interface::borrow_data()->auth) {
        state->go_online();
        announce(app_, *state);
        co_return;
      }
    }
    // With credentials only the server knows whether they still hold. A change that comes meanwhile waits for
    // this one, and then has the last word.
    auto fetching = remote::auth::fetch_user();
    auto fetched = co_await std::move(fetching);
    // Still Offline. The next outcome is news again, whatever it is, so that an answer after a time-out or a
    // dropped answer, which change no reachability, tries again.
    if (fetched.first == AppStatus::Offline) {
      remote::connectivity::forget();
      co_return;
    }
    const auto state = app_.state<SharedAppState>().lock();
    if (state->status() != AppStatus::Offline) co_return;
    state->replace(fetched.first, std::move(fetched.second));
    announce(app_, *state);
  }

 private:
  const framework::AppHandle app_;
};

}  // namespace

void follow(framework::AppHandle app) {
  remote::connectivity::set_listener(std::make_shared<AppStateListener>(std::move(app)));
}

void status_replaced() { remote::connectivity::forget(); }

}  // namespace pellum_app_lib::connectivity
