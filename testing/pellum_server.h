#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app_state.h"
#include "database/models.h"
#include "testing/http_server.h"

namespace fakes {

inline constexpr auto kClientId = "client 1";

// An answer with the server's error body.
Reply server_error(int status, const std::string& message);

// The pair that a sign-in hands out and one handshake exchanges for new credentials.
struct HandshakePair {
  std::string client_id;
  std::string token;

  // "<client id>/<token>", as the code socket and the edition's device approval carry it.
  std::string value() const { return client_id + '/' + token; }
  // What the server's sign-in page opens in the browser.
  std::string deep_link() const { return "pellum://handshake/" + value(); }
};

// Stands in for the Pellum server, with one registered client.
class PellumServer : public HttpServer {
 public:
  explicit PellumServer(std::optional<Identity> identity = std::nullopt);

  const database::DatabaseAuth& credentials() const { return credentials_; }
  // Whether this is an Authorization value, valid now, of the registered client or of one that a handshake
  // registered.
  bool accepts(const std::string& authorization) const;

  // Routes below "/api/v1/client/" that answer 401 unless the request is authorised.
  void api(std::string method, const std::string& path, Handler handler);
  void api(std::string method, const std::string& path, Reply reply);

  // Sign-in, off until a test asks for it. The routes work as the real server's: initiate, handshake, web
  // token, user, the code socket and the health check at /api/v1. A test scripts any of them (status,
  // headers, body, delay, a dropped connection) by adding a route of the same path with `on`.
  //
  // The handshake takes each offered pair once and answers with a new client id and a new ES384 key pair,
  // which `accepts` then knows. The code socket wants a code from initiate as its Authorization, waits until
  // the test approves that code, sends {"type":"token","value":<pair>} and closes.
  void serve_sign_in(client::app_state::User user = {"u1", "ann", true, "Ann", ""});

  // As the server does when a user approves a sign-in in the browser or in the edition's account service.
  HandshakePair offer_handshake();
  // The user has entered the code on another device: the pair that its socket is sent.
  HandshakePair approve_code(const std::string& code);
  // The codes that initiate gave out, the sockets that have waited for one, and what the handshakes issued.
  std::vector<std::string> codes() const;
  int code_sockets() const;
  std::vector<database::DatabaseAuth> issued() const;

  struct SignIn;

 private:
  const database::DatabaseAuth credentials_{make_private_key("P-384"), "certificate", kClientId, "web-token"};
  // Shared with the routes: the base class still answers while this one's members are destroyed.
  const std::shared_ptr<SignIn> sign_in_;
};

}  // namespace fakes
