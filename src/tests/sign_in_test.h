#pragma once

#include "database/interface.h"
#include "src/handshake.h"
#include "testing/pellum_server.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace pellum_app_lib {

// A configured client that is signed out, and a server whose sign-in routes work.
class SignInTest : public fakes::SandboxTest {
 protected:
  SignInTest() : app(server.url(), server.credentials()) {
    database::interface::borrow_data_mut()->auth.reset();
    app.state().lock()->replace(client::app_state::AppStatus::SignedOut, std::nullopt);
    server.serve_sign_in();
  }

  // Waits until that many events beginning with `prefix` have been sent.
  [[nodiscard]] bool ui_hears(std::string_view prefix, std::size_t times = 1) const {
    return fakes::eventually([&] { return app.ui->events(prefix).size() >= times; });
  }
  // Waits until the handshake that has begun has reported.
  [[nodiscard]] bool handshake_ends(std::size_t times = 1) const {
    return fakes::eventually([&] {
      return app.ui->events("auth/finished").size() + app.ui->events("auth/failed").size() >= times;
    });
  }

  std::string handshake_body(std::size_t index = 0) const {
    const auto sent = server.requests("/api/v1/client/auth/handshake");
    return index < sent.size() ? sent[index].body : "(not sent)";
  }

  fakes::PellumServer server;
  const fakes::DeadPort unreachable;
  const fakes::SignedInApp app;
};

// "ok", or "error: " and the error.
inline std::string shown(const Reply& reply) { return reply ? *reply : "error: " + reply.error(); }

}  // namespace pellum_app_lib
