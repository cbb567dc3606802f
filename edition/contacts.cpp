/*
 * Answers the front end's requests about contacts and opens messaging sessions by calling an
 * outside service with the account's contacts token. contacts_directory() turns one request into
 * one call; contacts_session() first asks for the profile and then uses its ids to ask for a
 * messaging token. Both note the signed-in account before they read the token and compare it again
 * before they hand over a result, so a switch of accounts on the way ends in an error.
 */
#include "edition/contacts.h"

#include <boost/json/serialize.hpp>

#include "common/json_writer.h"
#include "common/on_blocking_pool.h"
#include "common/overloaded.h"
#include "common/try.h"
#include "edition/contacts_credential.h"
#include "edition/contacts_text.h"
#include "edition/edition.h"
#include "remote/http.h"
#include "remote/strict_http.h"

namespace edition::contacts {
namespace {

namespace json = boost::json;
using remote::http::is_success_status;
using namespace directory;

constexpr std::size_t kMaxSearchNameSize = 320;
constexpr std::uint64_t kFriendsPageSize = 100;
constexpr std::uint64_t kSearchPageSize = 20;

std::unexpected<std::string> failure(std::string_view message) {
  return std::unexpected(std::string(message));
}

// An endpoint with its POST body, or nothing for the profile's GET.
struct Call {
  std::string_view endpoint;
  std::optional<json::object> body;
};

std::optional<Call> call_for(const DirectoryRequest& request) {
  using Outcome = std::optional<Call>;
  // Pages count from 1, so 0 is refused before anything is sent.
  const auto list = [](std::string_view endpoint, std::uint32_t page) -> Outcome {
    if (page == 0) return std::nullopt;
    return Call{endpoint, json::object{{"page", page}, {"pageSize", kFriendsPageSize}}};
  };
  return std::visit(
      common::Overloaded{
          [](const Profile&) -> Outcome {
            return Call{"getUserInfo", std::nullopt};
          },
          [&](const Friends& friends) { return list("getUserFriendArr", friends.page); },
          [&](const Following& following) { return list("getUserConcernList", following.page); },
          [](const Search& search) -> Outcome {
            const std::string_view name = trim_white_space(search.name);
            // The limit applies to the bytes of the untrimmed name: 318 ASCII letters and 4 spaces
            // make 322 and are refused, though the trimmed name would fit. A name of white space
            // alone is empty by now.
            if (search.page == 0 || name.empty() || search.name.size() > kMaxSearchNameSize)
              return std::nullopt;
            return Call{
                "getUserList",
                json::object{
                    {"name", name}, {"page", search.page}, {"pageSize", kSearchPageSize}, {"allow_all", 1}}};
          },
          [](const Follow& follow) -> Outcome {
            if (follow.id == 0) return std::nullopt;
            return Call{"userConcernAction", json::object{{"concern_user_id", follow.id}}};
          },
          [](const ChatPeer& peer) -> Outcome {
            if (peer.id == 0) return std::nullopt;
            return Call{"zim/ensureUser", json::object{{"user_id", peer.id}}};
          },
      },
      request.value);
}

// The account's contacts token, or the message of the step that failed. Read on the blocking pool: the
// store may wait for the user to unlock it.
Async<std::expected<std::string, std::string>> contacts_token(const AppHandle& app) {
  // The lambda may refer to app because this coroutine waits for it to end.
  auto token = co_await common::on_blocking_pool([&] { return read_contacts_token(app); });
  if (!token) co_return std::unexpected(std::move(token.error()));
  // The read itself worked but found no token, which gets a message of its own.
  if (!*token) co_return failure(directory_message::kNoToken);
  co_return std::move(**token);
}

// Every call of the service: plat_type=h5 in the query of a GET, in the body of a POST; the token in a
// header.
Async<std::expected<remote::strict_http::Response, remote::strict_http::Failure>> call_service(
    Call call, const std::string& token) {
  remote::strict_http::Request request{.url = contacts_api_url(call.endpoint),
                                       .headers = {{"logintoken", token}}};
  if (call.body) {
    json::object body = *call.body;
    body["plat_type"] = "h5";
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = write_sorted(body);
  } else {
    request.url += "?plat_type=h5";
  }
  auto sending = remote::strict_http::send(std::move(request));
  co_return co_await std::move(sending);
}

bool is_error_status(int status) { return status >= 400 && status <= 599; }

// A missing member becomes JSON null, so a reply keeps its fields and a lookup can go on from a
// missing result.
json::value copy_of(const json::value* value) { return value ? *value : json::value(nullptr); }

std::string profile_reply(const json::value& answer) {
  const json::value result = copy_of(member(answer, "result"));
  const json::value* avatar_url = member(result, "avatar_url");
  const json::value* avatar = member(result, "avatar");
  // The type decides, not the content: an avatar_url that is an empty string still wins over
  // avatar. If neither is a string, the reply carries an empty one.
  const json::value chosen = avatar_url && avatar_url->is_string() ? *avatar_url
                             : avatar && avatar->is_string()       ? *avatar
                                                                   : json::value("");
  return json::serialize(json::object{{"id", copy_of(member(result, "id"))},
                                      {"name", copy_of(member(result, "nickname"))},
                                      {"avatar", chosen}});
}

// The account signed in now must still be the one whose token was used.
std::expected<void, std::string> same_account(const AppHandle& app, const std::string& account,
                                              std::string_view otherwise) {
  auto now = signed_in_user_id(app);
  // A failure to read the account keeps its own message; the caller's text is used only for a
  // changed account.
  if (!now) return std::unexpected(std::move(now.error()));
  if (*now != account) return failure(otherwise);
  return {};
}

}  // namespace

std::string contacts_api_url(std::string_view endpoint) {
  return edition::CONTACTS_API_BASE() + std::string(endpoint);
}

Async<Reply> contacts_directory(AppHandle app, framework::Webview caller,
                                framework::Argument<DirectoryRequest> read) {
  using namespace directory_message;
  // Comes first, so that another webview gets the same answer whatever its argument holds and
  // whoever is signed in.
  if (caller.label != kFrontendWebview) co_return failure(kForbidden);
  CO_TRY(const DirectoryRequest request, std::move(read));
  const std::optional<Call> call = call_for(request);
  if (!call) co_return failure(kInvalidRequest);
  // Read before the token: if the account changes between the two, the comparison after the call
  // finds it. In the other order, the old account's token could be paired with the new account
  // unnoticed.
  CO_TRY(const std::string account, signed_in_user_id(app));
  CO_TRY(const std::string token, co_await contacts_token(app));

  auto calling = call_service(*call, token);
  const auto answer = co_await std::move(calling);
  if (!answer)
    co_return failure(answer.error() == remote::strict_http::Failure::Build ? kNoClient : kUnreachable);
  // An error status fails whatever the body holds. A status that is neither error nor success gets
  // kInvalidAnswer if its body cannot be parsed and kServiceFailed if it can, so the order of
  // these checks decides the message.
  if (is_error_status(answer->status)) co_return failure(kServiceFailed);
  const auto body = parse_json(answer->body);
  if (!body) co_return failure(kInvalidAnswer);
  if (!is_success_status(answer->status)) co_return failure(kServiceFailed);
  // Comes before the body is used, so that neither a result nor the service's message for the
  // former account is handed over.
  CO_TRY_VOID(same_account(app, account, kAccountSwitched));

  // The body has a status of its own, apart from the HTTP one, and can report a refusal in an
  // answer whose HTTP status was a success.
  if (!is_status_200(*body)) {
    const json::value* msg = member(*body, "msg");
    const std::string_view text =
        msg && msg->is_string() ? std::string_view(msg->get_string()) : kRequestFailed;
    co_return failure(first_characters(text, kMaxMessageCharacters));
  }
  if (std::holds_alternative<Profile>(request.value)) co_return profile_reply(*body);
  // Passed on as it came, or as null if there is none.
  co_return json::serialize(copy_of(member(*body, "result")));
}

Async<Reply> contacts_session(AppHandle app, framework::Webview caller) {
  using namespace session_message;
  if (caller.label != kFrontendWebview) co_return failure(directory_message::kForbidden);
  CO_TRY(const std::string account, signed_in_user_id(app));
  CO_TRY(const std::string token, co_await contacts_token(app));

  auto asking_profile = call_service({"getUserInfo", std::nullopt}, token);
  const auto profile_answer = co_await std::move(asking_profile);
  if (!profile_answer) {
    co_return failure(profile_answer.error() == remote::strict_http::Failure::Build ? kNoClient
                                                                                    : kProfileUnreachable);
  }
  if (is_error_status(profile_answer->status)) co_return failure(kProfileFailed);
  const auto profile = parse_json(profile_answer->body);
  if (!profile) co_return failure(kProfileInvalid);
  if (!is_success_status(profile_answer->status)) co_return failure(kProfileFailed);
  const json::value profile_result = copy_of(member(*profile, "result"));
  const json::value* profile_id = member(profile_result, "id");
  // Each of these is reported as an expired sign-in, although the HTTP call itself succeeded.
  if (!is_status_200(*profile) || !profile_id || profile_id->is_null()) co_return failure(kSignInExpired);

  // The id keeps its JSON type, so a number goes back as a number.
  json::object body{{"user_id", *profile_id}};
  const json::value* own_messaging_id = member(profile_result, "tx_im_user_id");
  // Remembered because the answer must name the same id. A profile without one, or with an empty
  // one, sends none, and then an id that is not empty is enough.
  std::optional<std::string> sent_messaging_id;
  if (own_messaging_id && own_messaging_id->is_string() && !own_messaging_id->get_string().empty()) {
    sent_messaging_id = own_messaging_id->get_string();
    body["tx_im_user_id"] = *sent_messaging_id;
  }
  auto asking_token = call_service({"zim/token", std::move(body)}, token);
  const auto token_answer = co_await std::move(asking_token);
  if (!token_answer) {
    co_return failure(token_answer.error() == remote::strict_http::Failure::Build ? kNoClient
                                                                                  : kTokenUnreachable);
  }
  if (is_error_status(token_answer->status)) co_return failure(kTokenFailed);
  const auto answer = parse_json(token_answer->body);
  if (!answer) co_return failure(kTokenInvalid);
  if (!is_success_status(token_answer->status)) co_return failure(kTokenFailed);

  // The session as an object of the three members, or an array of exactly those three values.
  const json::value result = copy_of(member(*answer, "result"));
  // These point into result, which has to outlive them. An array of another length leaves them
  // null and ends in kNoSession.
  const json::value *app_id = nullptr, *zim_token = nullptr, *messaging_id = nullptr;
  if (result.is_object()) {
    app_id = member(result, "zim_app_id");
    zim_token = member(result, "zim_token");
    messaging_id = member(result, "tx_im_user_id");
  } else if (result.is_array() && result.get_array().size() == 3) {
    app_id = &result.get_array()[0];
    zim_token = &result.get_array()[1];
    messaging_id = &result.get_array()[2];
  }
  // The app id may be of any type, even null, but has to be present; the other two must be
  // strings.
  if (!app_id || !zim_token || !zim_token->is_string() || !messaging_id || !messaging_id->is_string()) {
    co_return failure(kNoSession);
  }
  const std::string_view zim_token_text = zim_token->get_string(),
                         messaging_id_text = messaging_id->get_string();
  // Tested after the shape, so a refusal that carries no session is reported as kNoSession and not
  // as kCheckFailed.
  if (!is_status_200(*answer) || zim_token_text.empty() || messaging_id_text.empty() ||
      (sent_messaging_id && *sent_messaging_id != messaging_id_text)) {
    co_return failure(kCheckFailed);
  }
  // Spans both calls: an account that differs from the one noted at the start is caught here,
  // whichever call it changed in.
  CO_TRY_VOID(same_account(app, account, kCheckFailed));
  co_return common::json::write(
      Session{*app_id, std::string(zim_token_text), std::string(messaging_id_text)});
}

}  // namespace edition::contacts
