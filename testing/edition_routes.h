#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/pellum_server.h"

namespace fakes {

inline constexpr auto kPartnerGameId = "6f1c2b9e-3d4a-4e5f-8a7b-1c2d3e4f5a6b";

// An account of the edition's account service.
struct EditionAccount {
  std::string username;  // Also the phone number that an SMS code goes to.
  std::string password;
  std::string sms_code;
  std::string login_token;  // What a confirmed QR sign-in hands the UI.
  std::string user_id;      // The server's id of the user, who owns the contacts session.
  std::string contacts_token;
};

inline const EditionAccount kAnn{"ann", "pass word", "123456", "qr-login-ann", "u1", "contacts-token-ann"};

// The edition's routes on the fake Pellum server: the account sign-in, which sets a session cookie; the
// device request's lookup and approval with that cookie, which offers a handshake pair; and the partner
// ticket. Requests must come from the server's own origin, as a browser's would.
class EditionRoutes {
 public:
  explicit EditionRoutes(PellumServer& server);

  void add_account(EditionAccount account);
  // The set-cookie values that a successful sign-in sends, in order; "{session}" stands for a new session id.
  // By default another cookie, then "pellum-token={session}; Path=/; HttpOnly".
  void script_cookies(std::vector<std::string> values);
  // The body of a successful sign-in; "{owner}" and "{token}" stand for the account's user id and contacts
  // token. By default {"result":"signin","contactsSession":{"owner":...,"token":...}}.
  void script_sign_in_body(std::string body);

  // The display name that comes with a ticket for each account.
  static std::string ticket_name(const EditionAccount& account) { return account.username + " (Marlow)"; }
  static std::string ticket_of(const EditionAccount& account) { return "ticket-for-" + account.user_id; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace fakes
