#include "edition/contacts.h"

#include "edition/contacts_credential.h"
#include "remote/strict_http.h"
#include "testing/contacts_server.h"
#include "testing/memory_credential_store.h"
#include "testing/pellum_server.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace edition::contacts {
namespace {

using namespace std::chrono_literals;
using client::app_state::AppStatus;
using client::app_state::User;
using common::block_on;
using fakes::contacts_answer;
using fakes::Reply;
using testing::IsEmpty;
using testing::StartsWith;
using Cases = std::vector<std::pair<std::string, std::string>>;

// The reply as the UI sees it: the JSON, or the error text.
std::string shown(const framework::Reply& reply) { return reply ? *reply : "error: " + reply.error(); }

std::string repeated(std::string_view text, int times) {
  std::string all;
  while (times-- > 0) all += text;
  return all;
}

class ContactsTest : public fakes::SandboxTest {
 protected:
  ContactsTest() {
    ::setenv("CONTACTS_API_BASE", contacts.api_base().c_str(), 1);
    inject_credential_store(store);
    store->put("tolvane-pellum/contacts", "u1", fakes::kContactsToken);
  }

  // The request read as the command's row reads it.
  std::string directory(const std::string& request, const std::string& webview = "frontend") {
    const std::string payload = R"({"request":)" + request + "}";
    auto read = framework::Arguments{"contacts_directory", payload}.read<DirectoryRequest>("request");
    return shown(block_on(contacts_directory(app.handle, {webview}, std::move(read))));
  }
  std::string session(const std::string& webview = "frontend") {
    return shown(block_on(contacts_session(app.handle, {webview})));
  }
  void answer(std::string_view endpoint, int status, const std::string& body) {
    contacts.script(endpoint, Reply{status, body});
  }
  void sign_in_as(AppStatus status, std::optional<User> user) const {
    app.state().lock()->replace(status, std::move(user));
  }

  fakes::ContactsServer contacts;
  const std::shared_ptr<fakes::MemoryCredentialStore> store =
      std::make_shared<fakes::MemoryCredentialStore>();
  fakes::PellumServer server;
  const fakes::SignedInApp app{server.url(), server.credentials()};
};

TEST_F(ContactsTest, OnlyTheFrontendWebviewIsServedAndBeforeAnythingElse) {
  for (const std::string webview : {"main", "Frontend", "frontend ", ""}) {
    EXPECT_EQ(directory(R"({"action":"profile"})", webview), "error: 无权访问通讯录");
    EXPECT_EQ(directory("7", webview), "error: 无权访问通讯录");
    EXPECT_EQ(session(webview), "error: 无权访问通讯录");
  }
  EXPECT_EQ(store->reads, 0);
  EXPECT_THAT(contacts.requests(), IsEmpty());
}

TEST_F(ContactsTest, DirectoryRequestsAreReadAndCheckedBeforeTheStoreIsAsked) {
  const std::string chinese_318 = repeated("中", 106);
  for (const auto& [request, expected] : Cases{
           {R"({"page":0,"action":"friends"})", "error: 通讯录参数无效"},
           {R"({"action":"following","page":0})", "error: 通讯录参数无效"},
           {R"({"action":"search","name":"ann","page":0})", "error: 通讯录参数无效"},
           {R"({"action":"search","name":" \u3000\u00a0\t","page":1})", "error: 通讯录参数无效"},
           {R"({"action":"search","name":" )" + chinese_318 + R"(ab","page":1})", "error: 通讯录参数无效"},
           {R"({"action":"follow","id":0})", "error: 通讯录参数无效"},
           {R"({"action":"chatPeer","id":0})", "error: 通讯录参数无效"},
           {R"({"action":"friends"})",
            "error: invalid args `request` for command `contacts_directory`: missing field `page` at line 1 "
            "column 31"},
           {R"({"action":"friends","page":4294967296})",
            "error: invalid args `request` for command `contacts_directory`: invalid value: integer "
            "`4294967296`, "
            "expected u32 at line 1 column 48"},
           {R"({"action":"follow","id":-1})",
            "error: invalid args `request` for command `contacts_directory`: invalid value: integer `-1`, "
            "expected "
            "u64 at line 1 column 37"},
           {R"({"action":"follow","id":1.5})",
            "error: invalid args `request` for command `contacts_directory`: invalid type: floating point "
            "`1.5`, "
            "expected u64 at line 1 column 38"},
           {R"({"action":"chatPeer","id":"5"})",
            "error: invalid args `request` for command `contacts_directory`: invalid type: string \"5\", "
            "expected "
            "u64 at line 1 column 40"},
           {R"({"action":"unfollow","id":5})",
            "error: invalid args `request` for command `contacts_directory`: unknown variant `unfollow`, "
            "expected one "
            "of `profile`, `friends`, `following`, `search`, `follow`, `chatPeer` at line 1 column 39"},
           {R"(["friends",1])",
            "error: invalid args `request` for command `contacts_directory`: invalid type: sequence, "
            "expected "
            "internally tagged enum DirectoryRequest at line 1 column 11"},
       }) {
    EXPECT_EQ(directory(request), expected) << request;
  }
  EXPECT_EQ(store->reads, 0);
  EXPECT_THAT(contacts.requests(), IsEmpty());
}

TEST_F(ContactsTest, EachActionSendsItsBodyWithSortedKeysAndTheToken) {
  const std::string chinese_318 = repeated("中", 106);
  struct Case {
    std::string request, target, body;
  };
  for (const Case& call : std::vector<Case>{
           {R"({"action":"profile","page":0,"extra":[1]})", "/tq_api/getUserInfo?plat_type=h5", ""},
           {R"({"action":"friends","page":2})", "/tq_api/getUserFriendArr",
            R"({"page":2,"pageSize":100,"plat_type":"h5"})"},
           {R"({"action":"following","page":4294967295})", "/tq_api/getUserConcernList",
            R"({"page":4294967295,"pageSize":100,"plat_type":"h5"})"},
           {R"({"page":1,"name":" \u3000Bob\u3000 ","action":"search"})", "/tq_api/getUserList",
            R"({"allow_all":1,"name":"Bob","page":1,"pageSize":20,"plat_type":"h5"})"},
           {R"({"action":"search","name":")" + chinese_318 + R"(ab","page":1})", "/tq_api/getUserList",
            R"({"allow_all":1,"name":")" + chinese_318 + R"(ab","page":1,"pageSize":20,"plat_type":"h5"})"},
           {R"({"action":"follow","id":1002})", "/tq_api/userConcernAction",
            R"({"concern_user_id":1002,"plat_type":"h5"})"},
           {R"({"action":"chatPeer","id":18446744073709551615})", "/tq_api/zim/ensureUser",
            R"({"plat_type":"h5","user_id":18446744073709551615})"},
       }) {
    contacts.forget_requests();
    EXPECT_THAT(directory(call.request), testing::Not(StartsWith("error"))) << call.request;
    const auto requests = contacts.requests();
    ASSERT_EQ(requests.size(), 1u) << call.request;
    EXPECT_EQ(requests[0].target, call.target);
    EXPECT_EQ(requests[0].body, call.body);
    EXPECT_EQ(requests[0].method, call.body.empty() ? "GET" : "POST");
    EXPECT_EQ(requests[0].header("logintoken"), fakes::kContactsToken);
    EXPECT_EQ(requests[0].header("Content-Type"), call.body.empty() ? "" : "application/json");
  }
}

TEST_F(ContactsTest, TheProfileIsIdNameAndAnAvatarText) {
  EXPECT_EQ(directory(R"({"action":"profile"})"),
            R"({"id":1001,"name":"Ann","avatar":"https://cdn.example/ann.png"})");
  for (const auto& [result, expected] : Cases{
           {R"({"id":"7","nickname":"A","avatar_url":"","avatar":"b.png"})",
            R"({"id":"7","name":"A","avatar":""})"},
           {R"({"id":7,"nickname":"A","avatar":5})", R"({"id":7,"name":"A","avatar":""})"},
           {R"({"id":7,"nickname":"A","avatar_url":null,"avatar":"b.png"})",
            R"({"id":7,"name":"A","avatar":"b.png"})"},
           {R"({"nickname":null})", R"({"id":null,"name":null,"avatar":""})"},
           {"null", R"({"id":null,"name":null,"avatar":""})"},
       }) {
    answer("getUserInfo", 200, R"({"status":200,"msg":"ok","result":)" + result + "}");
    EXPECT_EQ(directory(R"({"action":"profile"})"), expected) << result;
  }
}

TEST_F(ContactsTest, DirectoryAnswersAreJudgedByHttpStatusThenBodyThenItsStatus) {
  const std::string long_msg = repeated("错", 200);
  for (const auto& [reply, expected] : std::vector<std::pair<Reply, std::string>>{
           {{200, R"({"status":200,"msg":"ok","result":{"list":[{"id":1}]}})"}, R"({"list":[{"id":1}]})"},
           {{200, R"({"status":200})"}, "null"},
           {{302, R"({"status":200,"result":[1]})", {{"Location", "/tq_api/getUserInfo"}}},
            "error: 托凡通讯录服务暂不可用"},
           {{999, R"({"status":200,"result":[1]})"}, "error: 托凡通讯录服务暂不可用"},
           {{302, "<html><body>moved</body></html>", {{"Location", "/tq_api/getUserInfo"}}},
            "error: 通讯录响应无效"},
           {{200, "not json"}, "error: 通讯录响应无效"},
           {{200, ""}, "error: 通讯录响应无效"},
           {{200, R"({"status":200} x)"}, "error: 通讯录响应无效"},
           {{400, R"({"status":200})"}, "error: 托凡通讯录服务暂不可用"},
           {{599, ""}, "error: 托凡通讯录服务暂不可用"},
           {{200, R"({"status":"200","msg":"状态是文字"})"}, "error: 状态是文字"},
           {{200, R"({"status":200.0,"result":1})"}, "error: 通讯录请求失败，请重新登录后重试"},
           {{200, R"({"status":401,"msg":5})"}, "error: 通讯录请求失败，请重新登录后重试"},
           {{200, R"({"status":500,"msg":"<b>)" + long_msg + R"(</b>"})"},
            "error: <b>" + repeated("错", 117)},
           {{200, "[1,2]"}, "error: 通讯录请求失败，请重新登录后重试"},
       }) {
    contacts.script("getUserFriendArr", reply);
    EXPECT_EQ(directory(R"({"action":"friends","page":1})"), expected) << reply.body;
  }
  EXPECT_THAT(contacts.requests("/tq_api/getUserInfo"), IsEmpty()) << "a redirect is never followed";
}

TEST_F(ContactsTest, WithoutAUsableTokenNothingIsAsked) {
  sign_in_as(AppStatus::SignedInNeedsReauth, fakes::kUser);
  EXPECT_EQ(directory(R"({"action":"profile"})"), "error: 请先登录托凡");
  EXPECT_EQ(session(), "error: 请先登录托凡");
  sign_in_as(AppStatus::SignedIn, std::nullopt);
  EXPECT_EQ(directory(R"({"action":"profile"})"), "error: 账号信息不可用");
  // An account that signed in by browser has no token.
  sign_in_as(AppStatus::SignedIn, User{.id = "u2"});
  EXPECT_EQ(directory(R"({"action":"profile"})"), "error: 请重新登录客户端以启用托凡通讯录");
  EXPECT_EQ(session(), "error: 请重新登录客户端以启用托凡通讯录");
  sign_in_as(AppStatus::SignedIn, fakes::kUser);
  store->refuse_get = true;
  EXPECT_EQ(directory(R"({"action":"profile"})"), "error: 请重新登录客户端以启用托凡通讯录");
  EXPECT_THAT(contacts.requests(), IsEmpty());
}

TEST_F(ContactsTest, AnAnswerForAnAccountThatLeftMeanwhileIsDropped) {
  for (const auto& [endpoint, command] : {std::pair{"getUserList", "directory"}, {"zim/token", "session"}}) {
    const auto run = [this, command = std::string(command)] {
      return command == "directory" ? directory(R"({"action":"search","name":"b","page":1})") : session();
    };
    contacts.during(endpoint, [this] { sign_in_as(AppStatus::SignedOut, std::nullopt); });
    EXPECT_EQ(run(), "error: 请先登录托凡");
    contacts.during(endpoint, [this] { sign_in_as(AppStatus::SignedIn, User{.id = "u2"}); });
    sign_in_as(AppStatus::SignedIn, fakes::kUser);
    EXPECT_EQ(run(), std::string("error: ") +
                         (command == std::string("directory") ? "账号已切换" : "通讯录账号校验失败"));
    sign_in_as(AppStatus::SignedIn, fakes::kUser);
  }
}

TEST_F(ContactsTest, AServiceThatDoesNotAnswerInTimeIsUnreachable) {
  remote::strict_http::override_timeout(300ms);
  const auto never = std::make_shared<fakes::Gate>();
  contacts.script("getUserConcernList", Reply{.fault = {.gate = never}});
  EXPECT_EQ(directory(R"({"action":"following","page":1})"), "error: 无法连接托凡通讯录");
  contacts.script("zim/token", Reply{.fault = {.gate = never}});
  EXPECT_EQ(session(), "error: 无法连接托凡消息服务");
  contacts.script("getUserInfo", Reply{.fault = {.gate = never}});
  EXPECT_EQ(session(), "error: 无法连接托凡账号服务");
}

TEST_F(ContactsTest, SessionAsksForTheTokenOfTheProfilesMessagingId) {
  EXPECT_EQ(session(),
            R"({"zim_app_id":123456789,"zim_token":"zim-token-im-1001","tx_im_user_id":"im-1001"})");
  const auto requests = contacts.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/tq_api/getUserInfo?plat_type=h5");
  EXPECT_EQ(requests[1].target, "/tq_api/zim/token");
  EXPECT_EQ(requests[1].body, R"({"plat_type":"h5","tx_im_user_id":"im-1001","user_id":1001})");
  EXPECT_EQ(requests[1].header("logintoken"), fakes::kContactsToken);

  for (const std::string profile :
       {R"({"id":"abc","tx_im_user_id":""})", R"({"id":"abc","tx_im_user_id":5})"}) {
    contacts.forget_requests();
    answer("getUserInfo", 200, R"({"status":200,"result":)" + profile + "}");
    answer("zim/token", 200,
           R"({"status":200,"result":{"zim_app_id":null,"zim_token":"t","tx_im_user_id":"any"}})");
    EXPECT_EQ(session(), R"({"zim_app_id":null,"zim_token":"t","tx_im_user_id":"any"})");
    EXPECT_EQ(contacts.requests("/tq_api/zim")[0].body, R"({"plat_type":"h5","user_id":"abc"})");
  }
}

TEST_F(ContactsTest, SessionRefusesAProfileOrTokenAnswerThatDoesNotHold) {
  const std::string ok_profile = R"({"status":200,"result":{"id":1001,"tx_im_user_id":"im-1001"}})";
  const std::string good = R"({"zim_app_id":1,"zim_token":"t","tx_im_user_id":"im-1001"})";
  struct Case {
    Reply profile, token;
    std::string expected;
  };
  for (const Case& call : std::vector<Case>{
           {{503, ok_profile}, {}, "error: 托凡账号服务暂不可用"},
           {{302, "<html></html>", {{"Location", "/x"}}}, {}, "error: 托凡账号响应无效"},
           {{302, ok_profile, {{"Location", "/x"}}}, {}, "error: 托凡账号服务暂不可用"},
           {{200, ok_profile}, {999, R"({"status":200,"result":)" + good + "}"}, "error: 托凡消息授权失败"},
           {{200, R"({"status":401,"result":{"id":1001}})"}, {}, "error: 托凡登录已过期，请重新登录客户端"},
           {{200, R"({"status":200,"result":{"id":null}})"}, {}, "error: 托凡登录已过期，请重新登录客户端"},
           {{200, R"({"status":200,"result":[1001]})"}, {}, "error: 托凡登录已过期，请重新登录客户端"},
           {{200, ok_profile}, {500, "{}"}, "error: 托凡消息授权失败"},
           {{200, ok_profile}, {200, "{"}, "error: 托凡消息服务响应无效"},
           {{200, ok_profile},
            {200, R"({"status":200,"result":{"zim_token":"t","tx_im_user_id":"im-1001"}})"},
            "error: 无法取得托凡消息授权"},
           {{200, ok_profile},
            {200, R"({"status":200,"result":{"zim_app_id":1,"zim_token":7,"tx_im_user_id":"im-1001"}})"},
            "error: 无法取得托凡消息授权"},
           {{200, ok_profile}, {200, R"({"status":200})"}, "error: 无法取得托凡消息授权"},
           {{200, ok_profile}, {200, R"({"status":200,"result":[1,"t","im-1001"]})"}, good},
           {{200, ok_profile},
            {200, R"({"status":200,"result":[1,"t","im-1001",4]})"},
            "error: 无法取得托凡消息授权"},
           {{200, ok_profile}, {200, R"({"status":200,"result":[1,"t"]})"}, "error: 无法取得托凡消息授权"},
           {{200, ok_profile}, {200, R"({"status":500,"result":)" + good + "}"}, "error: 通讯录账号校验失败"},
           {{200, ok_profile},
            {200, R"({"status":200,"result":{"zim_app_id":1,"zim_token":"","tx_im_user_id":"im-1001"}})"},
            "error: 通讯录账号校验失败"},
           {{200, ok_profile},
            {200, R"({"status":200,"result":{"zim_app_id":1,"zim_token":"t","tx_im_user_id":"im-2"}})"},
            "error: 通讯录账号校验失败"},
       }) {
    contacts.script("getUserInfo", call.profile);
    contacts.script("zim/token", call.token);
    EXPECT_EQ(session(), call.expected) << call.profile.body << " " << call.token.body;
  }
}

TEST_F(ContactsTest, TheFakeServesTheQrSignInToPagesOfTheUisOrigin) {
  const auto post = [this](std::string_view endpoint, const std::string& body) {
    return block_on(remote::strict_http::send(
                        {.method = "POST",
                         .url = contacts.api_base() + std::string(endpoint),
                         .headers = {{"Origin", "app://localhost"}, {"Content-Type", "application/json"}},
                         .body = body}))
        .value();
  };
  const auto created = post("qrLoginCreate", R"({"plat_type":"h5"})");
  EXPECT_EQ(common::find_header(created.headers, "Access-Control-Allow-Origin"), "app://localhost");
  EXPECT_EQ(created.body,
            R"({"status":200,"msg":"ok","result":{"qr_code":"qr-1","poll_token":"poll-qr-1"}})");
  const std::string pair = R"({"plat_type":"h5","qr_code":"qr-1","poll_token":"poll-qr-1"})";
  EXPECT_EQ(post("qrLoginStatus", pair).body, R"({"status":200,"msg":"ok","result":{"status":"pending"}})");
  contacts.set_qr_status("qr-1", "confirmed", "login-token-1");
  EXPECT_EQ(post("qrLoginStatus", pair).body,
            R"({"status":200,"msg":"ok","result":{"status":"confirmed","login_token":"login-token-1"}})");
  post("qrLoginCancel", pair);
  EXPECT_THAT(post("qrLoginStatus", pair).body.value(), testing::HasSubstr(R"("status":"cancelled")"));
  EXPECT_THAT(
      post("qrLoginStatus", R"({"plat_type":"h5","qr_code":"qr-1","poll_token":"guess"})").body.value(),
      StartsWith(R"({"status":404)"));

  const auto preflight = block_on(remote::strict_http::send({.method = "OPTIONS",
                                                             .url = contacts.api_base() + "qrLoginStatus",
                                                             .headers = {{"Origin", "app://localhost"}}}));
  EXPECT_EQ(common::find_header(preflight->headers, "Access-Control-Allow-Headers"), "Content-Type");
}

}  // namespace
}  // namespace edition::contacts
