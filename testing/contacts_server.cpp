/*
 * Answers the contacts endpoints from accounts, hooks and QR codes kept under one lock. The
 * constructor routes the listed endpoints to answer(), which runs the endpoint's hook, checks
 * plat_type and passes the request to qr_call(), sms_call() or account_call(). Only account_call()
 * asks for an account's token; the other two serve pages, whose replies also get CORS headers. A
 * QR sign-in starts with qrLoginCreate, and set_qr_status() then decides what later polls are
 * told.
 */
#include "testing/contacts_server.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace fakes {
namespace {

namespace json = boost::json;

// A name added here also needs a branch in the call that handles it: account_call() treats
// whatever it does not recognise as zim/token.
constexpr std::string_view kEndpoints[] = {
    "getUserInfo",       "getUserFriendArr", "getUserConcernList", "getUserList",
    "userConcernAction", "zim/ensureUser",   "zim/token",          "qrLoginCreate",
    "qrLoginStatus",     "qrLoginCancel",    "getAppConfig",       "sendMobileCode",
};

// What the verification page's captcha is set up with.
constexpr auto kCaptchaScene = "captcha-scene-demo";
constexpr auto kCaptchaPrefix = "demo";

// The people of the directory besides the accounts.
const json::array& people() {
  // The nicknames include a non-ASCII letter and HTML markup, and the avatars an empty string and
  // a path without a host.
  static const json::array all = {
      {{"id", 1002}, {"nickname", "Bob"}, {"avatar_url", ""}},
      {{"id", 1003}, {"nickname", "Björn"}, {"avatar_url", "/avatars/1003.png"}},
      {{"id", 1004}, {"nickname", "<b>Carol</b>"}, {"avatar_url", ""}},
  };
  return all;
}

// The HTTP status is 200 even for a refusal; `status` travels in the body only, so an unknown
// token gives HTTP 200 with "status":401.
Reply json_reply(int status, std::string_view msg, const json::value& result) {
  return {200, contacts_answer(status, msg, result), {{"Content-Type", "application/json"}}};
}

bool is_qr(std::string_view endpoint) { return endpoint.starts_with("qrLogin"); }
bool is_sms(std::string_view endpoint) { return endpoint == "getAppConfig" || endpoint == "sendMobileCode"; }
// Called by pages rather than by the native side.
bool is_page_endpoint(std::string_view endpoint) { return is_qr(endpoint) || is_sms(endpoint); }

// Boost.JSON parses small whole numbers as int64, and uint64 only beyond that range, so both are
// accepted. A missing page, "1" or 1.0 counts as 0, which is not the page that holds people.
std::uint64_t page_of(const json::object& body) {
  const json::value* page = body.if_contains("page");
  return page && page->is_uint64() ? page->as_uint64() : page && page->is_int64() ? page->as_int64() : 0;
}

}  // namespace

std::string contacts_answer(int status, std::string_view msg, const json::value& result) {
  return json::serialize(json::object{{"status", status}, {"msg", msg}, {"result", result}});
}

ContactsServer::ContactsServer(std::optional<Identity> identity) : HttpServer(std::move(identity)) {
  add_account(kContactsToken, {{"id", 1001},
                               {"nickname", "Ann"},
                               {"avatar_url", "https://cdn.example/ann.png"},
                               {"tx_im_user_id", "im-1001"}});
  for (const std::string_view endpoint : kEndpoints) {
    const std::string name(endpoint);
    on(method_of(endpoint), path_of(endpoint),
       [this, name](const Request& request) { return answer(name, request); });
    // A JSON POST from another origin makes the browser send an OPTIONS preflight first. It is
    // answered here without answer(), so it runs no hook and needs no body.
    if (is_page_endpoint(endpoint)) {
      on("OPTIONS", path_of(endpoint), [this](const Request& request) {
        return Reply{204, "", cors_headers(request)};
      });
    }
  }
}

// Adding a token again replaces its profile.
void ContactsServer::add_account(const std::string& token, json::object profile) {
  state_.lock()->accounts[token] = std::move(profile);
}

// Uses the same method and path as the constructor's route. A scripted reply does not pass through
// answer(), so it comes without the hook, the plat_type check and the CORS headers; a page needs
// those in `reply` itself.
void ContactsServer::script(std::string_view endpoint, Reply reply) {
  on(method_of(endpoint), path_of(endpoint), std::move(reply));
}

// One hook per endpoint: a later one replaces the earlier, and it runs for every request until
// then. An empty function turns it off.
void ContactsServer::during(std::string_view endpoint, std::function<void()> hook) {
  state_.lock()->hooks[std::string(endpoint)] = std::move(hook);
}

void ContactsServer::allow_origin(std::string origin) {
  state_.lock()->page_origins.push_back(std::move(origin));
}

// A page of an allowed origin may read the answer.
common::Headers ContactsServer::cors_headers(const Request& request) const {
  const std::string origin = request.header("Origin");
  const auto state = state_.lock();
  // The origin must match an entry exactly. The answer names that one origin rather than a
  // wildcard, hence Vary, which keeps a cache from reusing it for another origin.
  if (std::ranges::find(state->page_origins, origin) == state->page_origins.end()) return {};
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "POST"},
          {"Access-Control-Allow-Headers", "Content-Type"},
          {"Vary", "Origin"}};
}

std::optional<std::string> ContactsServer::latest_qr_code() const {
  const auto state = state_.lock();
  // next_qr is the number of the next code, starting at 1, so 1 means that none was made and 3
  // means that the latest is "qr-2".
  if (state->next_qr == 1) return std::nullopt;
  return "qr-" + std::to_string(state->next_qr - 1);
}

std::vector<std::string> ContactsServer::codes_sent() const { return state_.lock()->codes_sent; }

void ContactsServer::set_qr_status(const std::string& qr_code, const std::string& status,
                                   const std::string& login_token) {
  QrCode& code = state_.lock()->qr_codes.at(qr_code);
  code.status = status;
  code.login_token = login_token;
}

Reply ContactsServer::answer(std::string_view endpoint, const Request& request) {
  // The hook is copied out under the lock and run after its release, so it may call this server's
  // own methods. The state is read afterwards, so what the hook changes already shows in this
  // request's answer.
  std::function<void()> hook;
  if (const auto state = state_.lock(); state->hooks.contains(std::string(endpoint))) {
    hook = state->hooks.at(std::string(endpoint));
  }
  if (hook) hook();

  json::object body;
  if (request.method == "GET") {
    // The query must be exactly this one parameter. Without a '?', find() gives npos, adding 1
    // wraps to 0, and the whole target is compared, which fails as well.
    if (request.target.substr(request.target.find('?') + 1) != "plat_type=h5")
      return json_reply(400, "参数错误", nullptr);
  } else {
    boost::system::error_code error;
    // With an error code, malformed or empty input is reported instead of thrown, and becomes a
    // 400 answer.
    const json::value parsed = json::parse(request.body, error);
    if (error || !parsed.is_object()) return json_reply(400, "参数错误", nullptr);
    body = parsed.as_object();
    // The presence test comes first because at() throws on a missing key.
    if (body.if_contains("plat_type") == nullptr || body.at("plat_type") != "h5") {
      return json_reply(400, "参数错误", nullptr);
    }
  }
  Reply reply = is_qr(endpoint)    ? qr_call(endpoint, body)
                : is_sms(endpoint) ? sms_call(endpoint, body)
                                   : account_call(endpoint, request, body);
  if (is_page_endpoint(endpoint)) std::ranges::move(cors_headers(request), std::back_inserter(reply.headers));
  return reply;
}

Reply ContactsServer::account_call(std::string_view endpoint, const Request& request,
                                   const json::object& body) {
  json::object profile;
  {
    // The profile is copied so that the lock is held for the lookup only. The token is checked
    // before the endpoint is looked at, so a bad one gets 401 everywhere here.
    const auto state = state_.lock();
    const auto found = state->accounts.find(request.header("logintoken"));
    if (found == state->accounts.end()) return json_reply(401, "登录已失效，请重新登录", nullptr);
    profile = found->second;
  }
  if (endpoint == "getUserInfo") return json_reply(200, "ok", profile);
  if (endpoint == "getUserFriendArr" || endpoint == "getUserConcernList") {
    // Page 1 holds everyone and other pages are empty, which is how a client that keeps paging
    // finds the end. pageSize is echoed but does not cut the list; at() throws if the body lacks
    // it.
    const json::array list = page_of(body) == 1 ? people() : json::array();
    return json_reply(200, "ok",
                      {{"list", list}, {"page", page_of(body)}, {"pageSize", body.at("pageSize")}});
  }
  if (endpoint == "getUserList") {
    json::array found;
    const std::string name(body.at("name").as_string());
    for (const json::value& person : people()) {
      // A case-sensitive substring match on the bytes: "b" finds Bob and the marked-up Carol but
      // not Björn, and an empty name finds all three.
      if (std::string_view(person.at("nickname").as_string()).find(name) != std::string_view::npos) {
        found.push_back(person);
      }
    }
    return json_reply(200, "ok", {{"list", found}, {"page", page_of(body)}});
  }
  if (endpoint == "userConcernAction") return json_reply(200, "关注成功", {{"concern", true}});
  if (endpoint == "zim/ensureUser") {
    // A numeric user_id of 1002 gives "im-1002".
    return json_reply(200, "ok", {{"tx_im_user_id", "im-" + json::serialize(body.at("user_id"))}});
  }
  // zim/token: for the messaging id that was asked for, or the account's own.
  const json::value* asked = body.if_contains("tx_im_user_id");
  const json::value* own = profile.if_contains("tx_im_user_id");
  // user_id is read only when neither the request nor the profile has a messaging id. Ann's
  // profile has one, so her default is "im-1001".
  json::value id = asked ? *asked : own ? *own : json::value("im-" + json::serialize(body.at("user_id")));
  // Serializing a string would put quotes into the token, so its text is taken directly; a number
  // 7 gives "zim-token-7". The answer returns the id in its original type.
  const std::string id_text = id.is_string() ? std::string(id.get_string()) : json::serialize(id);
  return json_reply(
      200, "ok", {{"zim_app_id", 123456789}, {"zim_token", "zim-token-" + id_text}, {"tx_im_user_id", id}});
}

// The verification page's set-up, and the code sent once its captcha is solved.
Reply ContactsServer::sms_call(std::string_view endpoint, const json::object& body) {
  if (endpoint == "getAppConfig") {
    return json_reply(
        200, "ok",
        {{"captcha_scene_id", kCaptchaScene}, {"captcha_prefix", kCaptchaPrefix}, {"captcha_region", "cn"}});
  }
  const json::value* mobile = body.if_contains("mobile");
  const json::value* proof = body.if_contains("captchaVerifyParam");
  // Any non-empty string passes as the captcha's proof. A refused request leaves codes_sent
  // unchanged.
  if (!mobile || !mobile->is_string() || !proof || !proof->is_string() || proof->as_string().empty()) {
    return json_reply(400, "请完成安全验证", nullptr);
  }
  // Repeated sends to one number are recorded each time.
  state_.lock()->codes_sent.emplace_back(mobile->as_string());
  return json_reply(200, "验证码已发送", json::object());
}

Reply ContactsServer::qr_call(std::string_view endpoint, const json::object& body) {
  // Held for the whole call, so that `found` stays valid and creating, polling and cancelling
  // cannot interleave.
  const auto state = state_.lock();
  if (endpoint == "qrLoginCreate") {
    const std::string code = "qr-" + std::to_string(state->next_qr++);
    // operator[] creates the entry with its default "pending" status. The first code is "qr-1"
    // with the poll token "poll-qr-1".
    state->qr_codes[code].poll_token = "poll-" + code;
    return json_reply(200, "ok", {{"qr_code", code}, {"poll_token", "poll-" + code}});
  }
  const json::value* code = body.if_contains("qr_code");
  const json::value* poll = body.if_contains("poll_token");
  const auto found = code && code->is_string() ? state->qr_codes.find(std::string(code->as_string()))
                                               : state->qr_codes.end();
  // An unknown code and a wrong poll token get the same answer. The end test must come first,
  // since the token comparison dereferences `found`.
  if (found == state->qr_codes.end() || !poll || *poll != json::value(found->second.poll_token)) {
    return json_reply(404, "二维码不存在", nullptr);
  }
  if (endpoint == "qrLoginCancel") {
    // The entry is kept, so a later poll reads "cancelled" rather than 404.
    found->second.status = "cancelled";
    return json_reply(200, "ok", json::object());
  }
  json::object result{{"status", found->second.status}};
  // The key is left out, not sent empty, until a login token has been set.
  if (!found->second.login_token.empty()) result["login_token"] = found->second.login_token;
  return json_reply(200, "ok", result);
}

}  // namespace fakes
