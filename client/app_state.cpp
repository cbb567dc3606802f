#include "client/app_state.h"

#include "client/events.h"

namespace client::app_state {

void AppState::replace(AppStatus status, std::optional<User> user) {
  status_ = status_when_online_ = status;
  user_ = std::move(user);
  // A fetch that could not reach the server had credentials; without a user they still have to be proven.
  if (status == AppStatus::Offline) {
    status_when_online_ = user_ ? AppStatus::SignedIn : AppStatus::SignedInNeedsReauth;
  }
}

void AppState::go_offline() { status_ = AppStatus::Offline; }

bool AppState::go_online() { return std::exchange(status_, status_when_online_) == AppStatus::Offline; }

std::expected<void, std::string> emit_update_state(const framework::AppHandle& app, const AppState& state) {
  return events::Table::emit<"update_state">(app, state);
}

}  // namespace client::app_state
