#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/commands/command.h"

// The device handshake, in which every sign-in to the server ends: the one-time pair that a sign-in hands out
// (a client id and a token) becomes the client's stored credentials and web token, and the user is fetched.
namespace pellum_app_lib {

// What the handshake sends and what a server answers on success.
struct HandshakeRequest {
  std::string clientId;
  std::string token;

  static constexpr auto describe() {
    using T = HandshakeRequest;
    using common::schema::field;
    return common::schema::record("HandshakeRequest", field("clientId", &T::clientId),
                                  field("token", &T::token));
  }
};

struct HandshakeResponse {
  std::string private_key;
  std::string certificate;
  std::string id;

  static constexpr auto describe() {
    using T = HandshakeResponse;
    using common::schema::field;
    return common::schema::record("HandshakeResponse", field("private", &T::private_key),
                                  field("certificate", &T::certificate), field("id", &T::id));
  }
};

// Listener of "deep-link://new-url"; `payload` is the JSON array of links the system passed. Starts a
// handshake for the first link when it is pellum://handshake/<client id>/<token> and a browser sign-in is
// pending (see sign_in::expect_browser_handshake); returns at once.
void handle_deep_link(const AppHandle& app, std::string_view payload);
// The path, still percent-encoded, of the handshake link first in the payload, if that is one.
std::optional<std::string> deep_link_handshake_path(std::string_view payload);

// Exchanges the pair in `path`, which has exactly three "/"-separated pieces: anything, the client id, the
// token (pieces taken as they stand). Reports only to the UI: auth/processing, then auth/finished once the
// credentials, the web token and AppState are set, or auth/failed with the error's text. Handshakes run one
// at a time. Needs the managed AppState.
Async<> auth_handshake(AppHandle app, std::string path);

// Sends auth/failed with `text` as a JSON string.
[[nodiscard]] std::expected<void, std::string> emit_auth_failed(const AppHandle& app,
                                                                const std::string& text);

// Task command: `token` is a pair the user pasted as "<client id>/<token>". Replies null once the
// handshake has ended, however it went.
Async<Reply> manual_recieve_handshake(AppHandle app, std::string token);

// The sign-ins that this client has started and still waits for. A handshake that succeeds ends them all, and
// so does a sign-out (forget_pending).
namespace sign_in {

// A browser sign-in has begun: handshake links are acted on for the next 15 minutes.
void expect_browser_handshake(const AppHandle& app);
bool browser_handshake_expected(const AppHandle& app);

// Aborts the code sign-in that runs, if any, and starts `flow` in its place with an id of its own.
void replace_code_flow(const AppHandle& app, std::function<Async<>(std::uint64_t id)> flow);
// A code flow that ends, or goes on to its handshake, calls this with its id first. False when it has been
// replaced or cancelled meanwhile (an abort lands a moment later): then it is to end without a word.
[[nodiscard]] bool leave_code_flow(const AppHandle& app, std::uint64_t id);

void forget_pending(const AppHandle& app);

}  // namespace sign_in
}  // namespace pellum_app_lib
