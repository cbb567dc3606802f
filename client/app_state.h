#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "common/schema.h"
#include "framework/app.h"
#include "remote/user.h"

namespace client::app_state {

using common::schema::enumeration;
using common::schema::field;
using common::schema::record;

// The status and the user come from server access, whose user fetch decides them.
using remote::auth::AppStatus;
using remote::auth::User;

enum class UmuState : std::uint8_t { NotNeeded, NotInstalled, NoDefault, Installed };
constexpr auto describe(UmuState) {
  return enumeration("UmuState", "NotNeeded", "NotInstalled", "NoDefault", "Installed");
}

// The client's standing with its server.
class AppState {
 public:
  AppStatus status() const { return status_; }
  const std::optional<User>& user() const { return user_; }

  // The outcome of a user fetch, a sign-in or a sign-out.
  void replace(AppStatus status, std::optional<User> user);

  void go_offline();
  // Puts back the status from before Offline. False when the status was not Offline.
  bool go_online();

  static constexpr auto describe() {
    return record("AppState", field("status", &AppState::status_), field("user", &AppState::user_),
                  field("umuState", &AppState::umu_state_));
  }

 private:
  AppStatus status_ = AppStatus::NotConfigured;
  std::optional<User> user_;
  UmuState umu_state_ = UmuState::NotNeeded;
  AppStatus status_when_online_ = AppStatus::NotConfigured;
};

// The one AppState, as the framework manages it.
using SharedAppState = common::Guarded<AppState>;

[[nodiscard]] std::expected<void, std::string> emit_update_state(const framework::AppHandle& app,
                                                                 const AppState& state);

}  // namespace client::app_state
