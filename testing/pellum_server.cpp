/*
 * Answers the client's sign-in and API requests from one shared state, which the routes hold
 * together with the server object. A sign-in puts a pair on offer, a handshake trades it for a new
 * client, and the authorisation check then accepts tokens of that client. The code flow adds a
 * socket that sleeps until the test approves its code. State is read and changed under its guard,
 * and waiters are woken through a separate condition.
 */
#include "testing/pellum_server.h"

#include <fmt/core.h>

#include <cinttypes>
#include <cstdio>
#include <map>

#include <boost/json/serialize.hpp>

#include "common/guarded.h"
#include "testing/json_body.h"

namespace fakes {

namespace json = boost::json;

struct PellumServer::SignIn {
  struct State {
    std::vector<database::DatabaseAuth> clients;
    std::vector<HandshakePair> offered;
    std::map<std::string, std::optional<HandshakePair>> codes;  // Each with its pair once approved.
    int code_sockets = 0;
    int sign_ins = 0;
    int web_tokens = 0;
  };

  // The registered client goes in at the front; `issued` relies on this when it drops the first
  // element.
  explicit SignIn(database::DatabaseAuth registered) {
    state.lock()->clients.push_back(std::move(registered));
  }

  HandshakePair offer() {
    const auto now = state.lock();
    // The callback mode of `initiate` raises the same counter, so after one such call the next
    // pair is "device-2" and "token-2".
    const int number = ++now->sign_ins;
    now->offered.push_back({fmt::format("device-{}", number), fmt::format("token-{}", number)});
    return now->offered.back();
  }

  common::Guarded<State> state;
  common::AsyncCondition changed;
};

namespace {

using SignIn = PellumServer::SignIn;

bool is_valid(const std::string& authorization, const database::DatabaseAuth& client) {
  // The space at the end keeps "client 1" from matching a header of "client 10".
  const std::string prefix = fmt::format("JWT {} ", client.client_id);
  if (!authorization.starts_with(prefix)) return false;
  const std::string claims = verified_jwt_claims(authorization.substr(prefix.size()), client.private_key);
  std::uint64_t expires = 0, not_before = 0;
  // Expects exp and then nbf at the very start of the claims. Text that begins otherwise leaves
  // `expires` at 0, which the comparison below refuses.
  std::sscanf(claims.c_str(), R"({"exp":%)" SCNu64 R"(,"nbf":%)" SCNu64, &expires, &not_before);
  // Taken from the process clock, so a test with a manual clock can let a token expire by
  // advancing it.
  const std::uint64_t now = common::clock().unix_seconds();
  // Both ends count: with nbf 100 and exp 160, the token holds at 100 and at 160 but not at 161.
  return not_before <= now && now <= expires;
}

bool is_valid(const std::string& authorization, const SignIn& sign_in) {
  // A copy, so that the signature checks run without the lock.
  const auto clients = sign_in.state.lock()->clients;
  return std::ranges::any_of(clients, [&](const auto& client) { return is_valid(authorization, client); });
}

Reply initiate(SignIn& sign_in, const Request& request) {
  const auto body = json_object(request.body);
  if (!body) return server_error(400, "Invalid body");
  const std::string mode = text_member(*body, "mode");
  if (mode == "callback") return {200, fmt::format("/client/authorize/{}", ++sign_in.state.lock()->sign_ins)};
  if (mode != "code") return server_error(400, "Invalid mode");
  const auto state = sign_in.state.lock();
  // Codes are never removed, so the size gives a fresh number each time: "C0DE1", then "C0DE2".
  const std::string code = fmt::format("C0DE{}", state->codes.size() + 1);
  state->codes.emplace(code, std::nullopt);
  return {200, code};
}

Reply handshake(SignIn& sign_in, const Request& request) {
  const auto body = json_object(request.body);
  if (!body) return server_error(400, "Invalid body");
  const std::string client_id = text_member(*body, "clientId"), token = text_member(*body, "token");
  const auto state = sign_in.state.lock();
  const auto offered = std::ranges::find_if(state->offered, [&](const HandshakePair& pair) {
    return pair.client_id == client_id && pair.token == token;
  });
  if (offered == state->offered.end()) return server_error(403, "Invalid or expired token");
  // Taking the pair out makes it good for one handshake; a second one with the same pair gets 403.
  state->offered.erase(offered);

  // The registered client is already in the list, so the first handshake issues "client 2", which
  // cannot clash with `kClientId`.
  const int number = int(state->clients.size()) + 1;
  const database::DatabaseAuth issued{make_private_key("P-384"), fmt::format("certificate {}", number),
                                      fmt::format("client {}", number), std::nullopt};
  state->clients.push_back(issued);
  return {200, json::serialize(json::object{
                   {"private", issued.private_key}, {"certificate", issued.cert}, {"id", issued.client_id}})};
}

Reply code_socket(const std::shared_ptr<SignIn>& sign_in, const Request& request) {
  const std::string code = request.header("Authorization");
  if (!sign_in->state.lock()->codes.contains(code)) return server_error(401, "Invalid code");
  return {.websocket = [sign_in, code](WebSocketPeer& peer) -> common::Async<> {
    // Counted once the socket is open, so a request with an unknown code, refused above, does not
    // count.
    ++sign_in->state.lock()->code_sockets;
    sign_in->changed.notify_all();
    std::optional<HandshakePair> pair;
    // The check also stores the pair it finds, so the pair is at hand when the wait ends. A
    // wake-up for another code finds no value here and the wait goes on.
    auto approved = [&] { return (pair = sign_in->state.lock()->codes.at(code)).has_value(); };
    co_await sign_in->changed.wait_until(approved);
    const std::string message = json::serialize(json::object{{"type", "token"}, {"value", pair->value()}});
    co_await peer.send_text(message);
    co_await peer.close();
  }};
}

}  // namespace

Reply server_error(int status, const std::string& message) {
  return {status, json::serialize(json::object{
                      {"statusCode", status}, {"statusMessage", "Error"}, {"message", message}})};
}

// `credentials_` is declared before `sign_in_` and so exists when it is copied into the shared
// state; swapping the two members would break this.
PellumServer::PellumServer(std::optional<Identity> identity)
    : HttpServer(std::move(identity)), sign_in_(std::make_shared<SignIn>(credentials_)) {}

bool PellumServer::accepts(const std::string& authorization) const {
  return is_valid(authorization, *sign_in_);
}

void PellumServer::api(std::string method, const std::string& path, Handler handler) {
  on(std::move(method), "/api/v1/client/" + path,
     [sign_in = sign_in_, handler = std::move(handler)](const Request& request) {
       // Checked at each request, not when the route is added, so a client that a handshake
       // registers later gets in as well.
       return is_valid(request.header("Authorization"), *sign_in) ? handler(request)
                                                                  : server_error(401, "Invalid token");
     });
}

void PellumServer::api(std::string method, const std::string& path, Reply reply) {
  api(std::move(method), path, [reply = std::move(reply)](const Request&) { return reply; });
}

void PellumServer::serve_sign_in(client::app_state::User user) {
  on("GET", "/api/v1",
     Reply{200, json::serialize(json::object{{"appName", "Pellum"}, {"version", "0.3.0"}})});
  on("POST", "/api/v1/client/auth/initiate",
     [sign_in = sign_in_](const Request& request) { return initiate(*sign_in, request); });
  on("POST", "/api/v1/client/auth/handshake",
     [sign_in = sign_in_](const Request& request) { return handshake(*sign_in, request); });
  on("GET", "/api/v1/client/auth/code/ws",
     [sign_in = sign_in_](const Request& request) { return code_socket(sign_in, request); });
  // These last two routes go through `api` and need a valid token; those above use `on`, since a
  // client that is signing in has no credentials yet.
  api("POST", "user/webtoken", [sign_in = sign_in_](const Request&) {
    return Reply{200, fmt::format("webtoken-{}", ++sign_in->state.lock()->web_tokens)};
  });
  api("GET", "user",
      Reply{200, json::serialize(json::object{{"id", user.id},
                                              {"username", user.username},
                                              {"admin", user.admin},
                                              {"displayName", user.displayName},
                                              {"profilePictureObjectId", user.profilePictureObjectId}})});
}

HandshakePair PellumServer::offer_handshake() { return sign_in_->offer(); }

HandshakePair PellumServer::approve_code(const std::string& code) {
  const HandshakePair pair = offer_handshake();
  // The pair must be stored before the notification, or the woken socket would find nothing and
  // sleep on. A code that `initiate` did not give out makes `at` throw.
  sign_in_->state.lock()->codes.at(code) = pair;
  sign_in_->changed.notify_all();
  return pair;
}

// In the map's text order, not the order of issue: "C0DE10" comes before "C0DE2".
std::vector<std::string> PellumServer::codes() const {
  std::vector<std::string> codes;
  for (const auto& [code, pair] : sign_in_->state.lock()->codes) codes.push_back(code);
  return codes;
}

int PellumServer::code_sockets() const { return sign_in_->state.lock()->code_sockets; }

std::vector<database::DatabaseAuth> PellumServer::issued() const {
  auto clients = sign_in_->state.lock()->clients;
  clients.erase(clients.begin());
  return clients;
}

}  // namespace fakes
