#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "testing/http_server.h"

namespace fakes {

inline constexpr auto kContactsToken = "contacts-token-ann";
inline constexpr auto kUiOrigin = "app://localhost";

// Stands in for the edition's contacts service: every endpoint under "tq_api/", answering as the service does
// ({"status", "msg", "result"}) for the accounts whose tokens it knows. Answers can be scripted per endpoint
// with the base class's routes; the request log is the base class's too. The endpoints that pages call
// themselves (the QR sign-in and the SMS verification) answer pages of the UI's origin and of the origins
// allowed here.
class ContactsServer : public HttpServer {
 public:
  explicit ContactsServer(std::optional<Identity> identity = std::nullopt);

  // What CONTACTS_API_BASE is set to.
  std::string api_base() const { return url() + "tq_api/"; }
  // "getUserInfo" to its route; "zim/token" and the like work too.
  static std::string path_of(std::string_view endpoint) { return "/tq_api/" + std::string(endpoint); }
  static std::string method_of(std::string_view endpoint) {
    return endpoint == "getUserInfo" ? "GET" : "POST";
  }

  // An account: its token and the `result` of its getUserInfo.
  void add_account(const std::string& token, boost::json::object profile);
  // Scripts one endpoint's answer.
  void script(std::string_view endpoint, Reply reply);
  // Runs while a request to `endpoint` waits for its answer, after it was logged.
  void during(std::string_view endpoint, std::function<void()> hook);

  // A page origin, such as the edition's website, that may call the page endpoints.
  void allow_origin(std::string origin);

  // The QR sign-in: what qrLoginStatus answers for a code that qrLoginCreate handed out.
  void set_qr_status(const std::string& qr_code, const std::string& status,
                     const std::string& login_token = "");
  // The code that qrLoginCreate handed out last, if any.
  std::optional<std::string> latest_qr_code() const;
  // The numbers that sendMobileCode sent a code to, in order.
  std::vector<std::string> codes_sent() const;

 private:
  Reply answer(std::string_view endpoint, const Request& request);
  Reply account_call(std::string_view endpoint, const Request& request, const boost::json::object& body);
  Reply qr_call(std::string_view endpoint, const boost::json::object& body);
  Reply sms_call(std::string_view endpoint, const boost::json::object& body);
  common::Headers cors_headers(const Request& request) const;

  struct QrCode {
    std::string poll_token;
    std::string status = "pending";
    std::string login_token;
  };
  struct State {
    std::map<std::string, boost::json::object> accounts;  // By token.
    std::map<std::string, std::function<void()>> hooks;
    std::map<std::string, QrCode> qr_codes;
    int next_qr = 1;
    std::vector<std::string> page_origins{kUiOrigin};
    std::vector<std::string> codes_sent;
  };
  common::Guarded<State> state_;
};

// The service's answer form.
std::string contacts_answer(int status, std::string_view msg, const boost::json::value& result);

}  // namespace fakes
