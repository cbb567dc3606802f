#pragma once

#include "database/interface.h"
#include "testing/pellum_server.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace fakes {

// A client that is signed in to a fake server.
class ClientTest : public SandboxTest {
 protected:
  explicit ClientTest(const framework::AppBuilder& builder = {})
      : app(server.url(), server.credentials(), builder) {}

  static void use_server(const std::string& url) { database::interface::borrow_data_mut()->base_url = url; }

  [[nodiscard]] bool status_becomes(client::app_state::AppStatus status) const {
    return eventually([&] { return app.state().lock()->status() == status; });
  }

  // Waits until that many events beginning with `prefix` have been sent.
  [[nodiscard]] bool ui_hears(std::string_view prefix, std::size_t times = 1) const {
    return eventually([&] { return app.ui->events(prefix).size() >= times; });
  }

  PellumServer server;
  const DeadPort unreachable;
  const SignedInApp app;
};

// "ok", or the display text of the error.
template <class T, class E>
std::string outcome_of(const std::expected<T, E>& result) {
  return result ? "ok" : result.error().to_string();
}

}  // namespace fakes
