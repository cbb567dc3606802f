/*
 * Scripts an account service on a running fake server through four handlers that share one State.
 * A client signs in and receives a session cookie, looks up a device request with that cookie, and
 * may then approve that same request in exchange for a handshake token. The ticket route stands
 * apart: it goes by the Authorization header and a contacts token, not by the cookie. Accounts,
 * sessions and scripted answers sit behind one lock, since tests may change them while the
 * server's threads answer.
 */
#include "testing/edition_routes.h"

#include <fmt/core.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <set>

#include "common/guarded.h"
#include "remote/url.h"
#include "testing/json_body.h"

namespace fakes {
namespace {

namespace json = boost::json;

// Steps past each replacement, so text that `to` brings in is not searched again. `from` must not
// be empty: it would be found at every position and the loop would not end.
std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != text.npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The value of the cookie `name` in a Cookie header.
std::string cookie_value(const Request& request, std::string_view name) {
  const std::string cookies = request.header("Cookie");
  // The '=' keeps a cookie whose name merely begins like this one from matching.
  const std::string prefix = std::string(name) + '=';
  for (std::size_t at = 0; at < cookies.size();) {
    std::size_t end = cookies.find(';', at);
    if (end == cookies.npos) end = cookies.size();
    std::string_view pair = std::string_view(cookies).substr(at, end - at);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.starts_with(prefix)) return std::string(pair.substr(prefix.size()));
    at = end + 1;
  }
  // No session id is empty, so callers can treat a missing cookie like an unknown session.
  return {};
}

}  // namespace

// `server` and `origin` are set before any route exists and are read without the lock; whatever
// changes later belongs in Data.
struct EditionRoutes::State {
  PellumServer* server;
  std::string origin;
  struct Data {
    std::vector<EditionAccount> accounts;
    std::vector<std::string> cookies = {"theme=dark; Path=/", "pellum-token={session}; Path=/; HttpOnly"};
    std::string sign_in_body =
        R"({"result":"signin","contactsSession":{"owner":"{owner}","token":"{token}"}})";
    std::map<std::string, std::string> sessions;              // Session id to user id.
    // Pairs rather than bare request ids, so that one session's lookup does not let another
    // session approve.
    std::set<std::pair<std::string, std::string>> looked_up;  // Session id and device request id.
    int next_session = 1;
  };
  common::Guarded<Data> data;

  Reply sign_in(const Request& request) {
    // A missing Origin header reads as "" and is refused as well.
    if (request.header("Origin") != origin) return server_error(403, "Cross-origin sign-in");
    boost::system::error_code error;
    const json::value body = json::parse(request.body, error);
    if (error || !body.is_object()) return server_error(400, "Invalid body");
    const std::string method = text_member(body, "method");
    // Held until the function returns, because `found` points into the accounts and add_account
    // may move them.
    const auto now = data.lock();
    const auto matches = [&](const EditionAccount& account) {
      // An account with an empty token or secret cannot use that method; without the emptiness
      // tests, an empty value in the request would match it.
      if (method == "qr")
        return !account.login_token.empty() && text_member(body, "loginToken") == account.login_token;
      // An unknown method leaves the secret empty, so it matches no account and ends in the 401.
      const std::string secret = method == "sms"        ? account.sms_code
                                 : method == "password" ? account.password
                                                        : "";
      return !secret.empty() && text_member(body, "username") == account.username &&
             text_member(body, "password") == secret;
    };
    const auto found = std::ranges::find_if(now->accounts, matches);
    if (found == now->accounts.end()) return server_error(401, "Invalid credentials");

    const std::string session = fmt::format("session-{}", now->next_session++);
    now->sessions[session] = found->user_id;
    Reply reply{200, replaced_all(replaced_all(now->sign_in_body, "{owner}", found->user_id), "{token}",
                                  found->contacts_token)};
    for (const std::string& cookie : now->cookies) {
      reply.headers.emplace_back("Set-Cookie", replaced_all(cookie, "{session}", session));
    }
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
  }

  Reply look_up(const Request& request) {
    const std::string target = request.target;
    const std::size_t query = target.find("?id=");
    const auto now = data.lock();
    const std::string session = cookie_value(request, "pellum-token");
    if (!now->sessions.contains(session)) return server_error(401, "Not signed in");
    if (query == target.npos) return server_error(400, "No device request");
    // The 4 skips "?id=": "/api/v1/client/auth?id=abc" records "abc". Whatever follows in the
    // target counts as part of the id, undecoded.
    now->looked_up.emplace(session, target.substr(query + 4));
    return {200, R"({"name":"Desktop","platform":"windows"})"};
  }

  Reply approve(const Request& request) {
    if (request.header("Origin") != origin) return server_error(403, "Cross-origin approval");
    const std::string session = cookie_value(request, "pellum-token");
    boost::system::error_code error;
    const json::value body = json::parse(request.body, error);
    if (error) return server_error(400, "Invalid body");
    // This also covers the sign-in check, as look_up records signed-in sessions only. The entry
    // stays, so an approval can be repeated.
    if (!data.lock()->looked_up.contains({session, text_member(body, "id")})) {
      return server_error(403, "Unknown device request");
    }
    return {200, json::serialize(json::object{{"token", server->offer_handshake().value()}})};
  }

  Reply ticket(const Request& request) {
    if (!server->accepts(request.header("Authorization"))) return server_error(403, "Unknown client");
    if (request.header("X-Marlow-Game") != kPartnerGameId) return server_error(403, "Not the partner game");
    const auto now = data.lock();
    const std::string session = request.header("X-Tolvane-Session");
    const auto found = std::ranges::find(now->accounts, session, &EditionAccount::contacts_token);
    // Without the test for an empty session, a request lacking the header would match an account
    // that has no contacts token.
    if (session.empty() || found == now->accounts.end()) return server_error(403, "Unknown session");
    return {200, json::serialize(json::object{
                     {"ticket", ticket_of(*found)}, {"name", ticket_name(*found)}, {"expires", 3600}})};
  }
};

EditionRoutes::EditionRoutes(PellumServer& server) : state_(std::make_shared<State>()) {
  state_->server = &server;
  state_->origin = remote::Url::parse(server.url()).value().origin();
  add_account(kAnn);
  // Each handler holds its own reference, so the state outlives this object for as long as the
  // routes exist.
  const auto state = state_;
  server.on("POST", "/api/v1/auth/signin/tolvane",
            [state](const Request& request) { return state->sign_in(request); });
  server.on("GET", "/api/v1/client/auth",
            [state](const Request& request) { return state->look_up(request); });
  server.on("POST", "/api/v1/client/auth/callback",
            [state](const Request& request) { return state->approve(request); });
  server.on("POST", "/marlow-online/ticket",
            [state](const Request& request) { return state->ticket(request); });
}

void EditionRoutes::add_account(EditionAccount account) {
  state_->data.lock()->accounts.push_back(std::move(account));
}

void EditionRoutes::script_cookies(std::vector<std::string> values) {
  state_->data.lock()->cookies = std::move(values);
}

void EditionRoutes::script_sign_in_body(std::string body) {
  state_->data.lock()->sign_in_body = std::move(body);
}

}  // namespace fakes
