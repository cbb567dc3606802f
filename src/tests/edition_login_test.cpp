/*
 * Runs the password, SMS and QR sign-in commands against a fake HTTP server, and checks both the
 * text a command answers and the requests the server received. A sign-in that succeeds goes
 * through a fixed chain: the sign-in POST yields a session cookie, that cookie looks up and
 * approves a device request, the handshake makes the app signed in, and last the contacts token is
 * stored under the user's id. The failure tests break one link at a time and check the message and
 * that the later links were not reached. Most tests put an in-memory credential store in place of
 * the system one; the last uses a private keyring.
 */
#include "src/commands/edition_sign_in.h"

#include "database/interface.h"
#include "edition/contacts_credential.h"
#include "edition/login.h"
#include "testing/child_process.h"
#include "testing/edition_routes.h"
#include "testing/invoke.h"
#include "testing/keyring.h"
#include "testing/memory_credential_store.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace pellum_app_lib::commands {
namespace {

using client::app_state::AppStatus;
using common::block_on;
using fakes::kAnn;
using fakes::Reply;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

const std::string kContacts = "tolvane-pellum/contacts";
constexpr auto kSignIn = "/api/v1/auth/signin/tolvane";

class EditionLogin : public fakes::SandboxTest {
 protected:
  // The members below are already built when this body runs, so the server has its URL by now.
  EditionLogin() {
    ::setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
    server.serve_sign_in();
    // Starting from signed out makes a later SignedIn status evidence that the command under test
    // set it.
    app.state().lock()->replace(AppStatus::SignedOut, std::nullopt);
  }

  // A successful command answers "null", a failed one "error: " and the message, so one string
  // comparison covers both outcomes.
  std::string password(const std::string& arguments) {
    return fakes::call_row(app.handle, "login_password", arguments);
  }
  std::string qr(const std::string& arguments) { return fakes::call_row(app.handle, "login_qr", arguments); }
  std::string as_ann() { return password(R"({"username":"ann","password":"pass word"})"); }

  // The order of these three matters: the routes and the app are built from the server, so it must
  // be declared first, and it is destroyed last.
  fakes::PellumServer server;
  fakes::EditionRoutes edition{server};
  const fakes::SignedInApp app{server.url(), server.credentials()};
};

class EditionLoginInMemory : public EditionLogin {
 protected:
  // The store member is built before this body runs, so the pointer handed over is not null. The
  // test keeps its own share of it to read the entries or to make a write fail.
  EditionLoginInMemory() { edition::contacts::inject_credential_store(store); }

  const std::shared_ptr<fakes::MemoryCredentialStore> store =
      std::make_shared<fakes::MemoryCredentialStore>();
};

TEST_F(EditionLoginInMemory, APasswordSignInApprovesTheDeviceAndKeepsTheContactsToken) {
  // The user name has plain spaces before it and an ideographic space (U+3000) after it; the
  // request body below shows both trimmed. The space inside the password has to survive.
  EXPECT_EQ(password(R"({"username":"  ann\u3000","password":"pass word"})"), "null");

  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
  EXPECT_EQ(app.state().lock()->user()->id, "u1");
  EXPECT_EQ(database::interface::borrow_data()->auth->client_id, "client 2");
  // An entry is keyed by the service name and the user's id, so the tokens of two users would not
  // overwrite each other.
  EXPECT_THAT(store->entries(), ElementsAre(Pair(Pair(kContacts, "u1"), "contacts-token-ann")));
  EXPECT_THAT(app.ui->events("auth/"), ElementsAre("auth/processing null", "auth/finished null"));

  // The server's URL ends in a slash, which an Origin header does not carry, so the last character
  // is cut off.
  const std::string origin = server.url().substr(0, server.url().size() - 1);
  const auto sign_in = server.requests(kSignIn);
  ASSERT_EQ(sign_in.size(), 1u);
  EXPECT_EQ(sign_in[0].body,
            R"({"contactsSession":true,"method":"password","password":"pass word","username":"ann"})");
  EXPECT_EQ(sign_in[0].header("Origin"), origin);
  EXPECT_EQ(sign_in[0].header("Content-Type"), "application/json");
  // The question mark keeps out the initiate and callback requests, which share the path up to
  // that point.
  const auto lookup = server.requests("/api/v1/client/auth?");
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(lookup[0].method, "GET");
  EXPECT_EQ(lookup[0].target, "/api/v1/client/auth?id=1");
  // The cookie goes back as a bare name and value. The approval below must carry the same one, as
  // it is what ties the device request to the account.
  EXPECT_EQ(lookup[0].header("Cookie"), "pellum-token=session-1");
  const auto approval = server.requests("/api/v1/client/auth/callback");
  ASSERT_EQ(approval.size(), 1u);
  EXPECT_EQ(approval[0].body, R"({"id":"1"})");
  EXPECT_EQ(approval[0].header("Cookie"), "pellum-token=session-1");
  EXPECT_EQ(approval[0].header("Origin"), origin);

  // Four values that pass through a sign-in, the password and the session among them, must not
  // turn up in the log, not even as part of a longer line.
  for (const std::string& line : log.lines()) {
    for (const std::string secret : {"pass word", "session-1", "contacts-token-ann", "device-1/token-1"}) {
      EXPECT_THAT(line, testing::Not(testing::HasSubstr(secret)));
    }
  }
}

TEST_F(EditionLoginInMemory, EachMethodSendsItsOwnBody) {
  // With sms true the password field carries the code and the method becomes "sms". A null sms, as
  // in the third call, counts as not given, so the method is "password".
  EXPECT_EQ(password(R"({"username":"ann","password":"123456","sms":true})"), "null");
  EXPECT_EQ(qr(R"({"loginToken":"qr-login-ann"})"), "null");
  EXPECT_EQ(password(R"({"username":"ann","password":" pass word","sms":null})"), "error: 账号或密码不正确");
  const auto sign_ins = server.requests(kSignIn);
  // The third sign-in was refused but still counts, since its request went out. Its password keeps
  // the leading space: unlike the user name, it is not trimmed.
  ASSERT_EQ(sign_ins.size(), 3u);
  EXPECT_EQ(sign_ins[0].body,
            R"({"contactsSession":true,"method":"sms","password":"123456","username":"ann"})");
  EXPECT_EQ(sign_ins[1].body, R"({"contactsSession":true,"loginToken":"qr-login-ann","method":"qr"})");
  EXPECT_EQ(sign_ins[2].body,
            R"({"contactsSession":true,"method":"password","password":" pass word","username":"ann"})");

  // A missing key is reported by its name in the JSON, such as loginToken. The calls above show
  // that sms may be left out.
  EXPECT_EQ(
      password(R"({"username":"ann"})"),
      "error: invalid args `password` for command `login_password`: command login_password missing required "
      "key password");
  EXPECT_EQ(qr("{}"),
            "error: invalid args `loginToken` for command `login_qr`: command login_qr missing required key "
            "loginToken");
}

// The three texts of a row are for password, SMS and QR, in that order. Statuses 400 and 401 are
// worded by method: a 401 with sms true must give the second text. The other rows say the same for
// all three. 201 and 204 count as failures although they are 2xx and come with a session cookie.
TEST_F(EditionLoginInMemory, TheSignInStatusNamesTheFailure) {
  const std::string sms = R"({"username":"ann","password":"1","sms":true})";
  const std::string by_password = R"({"username":"ann","password":"1","sms":false})";
  for (const auto& [status, expected] : std::vector<std::pair<int, std::array<std::string, 3>>>{
           {400, {"账号或密码不正确", "手机号或验证码不正确，或验证码已过期", "扫码授权无效，请刷新二维码"}},
           {401, {"账号或密码不正确", "手机号或验证码不正确，或验证码已过期", "扫码授权无效，请刷新二维码"}},
           {403, {"账号暂不可登录", "账号暂不可登录", "账号暂不可登录"}},
           {429, {"登录过于频繁，请稍后再试", "登录过于频繁，请稍后再试", "登录过于频繁，请稍后再试"}},
           {201, {"账号服务暂时不可用", "账号服务暂时不可用", "账号服务暂时不可用"}},
           {204, {"账号服务暂时不可用", "账号服务暂时不可用", "账号服务暂时不可用"}},
           {404, {"账号服务暂时不可用", "账号服务暂时不可用", "账号服务暂时不可用"}},
           {503, {"账号服务暂时不可用", "账号服务暂时不可用", "账号服务暂时不可用"}},
       }) {
    // No body: a 204 with one would break the connection for the next request.
    server.on("POST", kSignIn, Reply{status, "", {{"Set-Cookie", "pellum-token=x"}}});
    // The status is streamed into the assertion so that a failure names its row.
    EXPECT_EQ(password(by_password), "error: " + expected[0]) << status;
    EXPECT_EQ(password(sms), "error: " + expected[1]) << status;
    EXPECT_EQ(qr(R"({"loginToken":"t"})"), "error: " + expected[2]) << status;
  }
  // The password is never replayed to where a redirect points.
  server.on("POST", kSignIn, Reply{307, "", {{"Location", "/elsewhere"}}});
  // A 307 asks the client to repeat the same method and body, which would send the password along.
  // This target would accept the sign-in, so following the redirect would change the answer as
  // well as leave a request behind.
  server.on("POST", "/elsewhere", Reply{200, R"({"result":"signin"})", {{"Set-Cookie", "pellum-token=x"}}});
  EXPECT_EQ(as_ann(), "error: 账号服务暂时不可用");
  EXPECT_THAT(server.requests("/elsewhere"), IsEmpty());
  // Covers the whole test: none of the refused sign-ins above went on to ask for a device request.
  EXPECT_THAT(server.requests("/api/v1/client/auth/initiate"), IsEmpty());
}

// The result keeps the "pellum-token=" prefix, so it can be sent as a Cookie header as it stands.
TEST(SessionCookie, TheFirstPrintableValueOfThePellumTokenWins) {
  using Headers = common::Headers;
  // Header names match in either case, but the cookie name must match exactly and open the value.
  // The value runs to the first semicolon: "pellum-token=abc; HttpOnly" gives "pellum-token=abc".
  // One with a control character or a non-ASCII byte is passed over for the next header, though a
  // tab is accepted. An empty value still counts as found.
  const std::vector<std::pair<Headers, std::optional<std::string>>> cases = {
      {{{"Set-Cookie", "a=1; Path=/"},
        {"set-cookie", "pellum-token=abc; HttpOnly"},
        {"Set-Cookie", "pellum-token=later"}},
       "pellum-token=abc"},
      {{{"Set-Cookie", "pellum-token=caf\xc3\xa9"}, {"Set-Cookie", "pellum-token=plain"}},
       "pellum-token=plain"},
      {{{"Set-Cookie", "pellum-token=a\x01"}, {"Set-Cookie", "pellum-token=\tb"}}, "pellum-token=\tb"},
      {{{"Set-Cookie", "pellum-token=; Path=/"}}, "pellum-token="},
      {{{"Set-Cookie", "pellum-token=all of it"}}, "pellum-token=all of it"},
      {{{"Set-Cookie", "Pellum-Token=abc"},
        {"Set-Cookie", " pellum-token=abc"},
        {"Set-Cookie", "x; pellum-token=abc"}},
       std::nullopt},
      {{{"Cookie", "pellum-token=abc"}, {"X-Set-Cookie", "pellum-token=abc"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [headers, expected] : cases)
    EXPECT_EQ(edition::login::find_session_cookie(headers), expected);
}

// The rows fix the order of the checks. The first has neither a session cookie nor valid JSON and
// gets the session error, so the cookie is looked at first, then the JSON, then the result. Valid
// JSON that does not say "signin" as a plain string, even an array, is taken as a request for
// further verification.
TEST_F(EditionLoginInMemory, TheSignInAnswerMustCarryASessionAndSayItSignedIn) {
  for (const auto& [reply, expected] : std::vector<std::pair<Reply, std::string>>{
           {{200, "not json", {{"Set-Cookie", "theme=dark"}}}, "error: 登录会话创建失败"},
           {{200, "not json", {{"Set-Cookie", "pellum-token=x"}}}, "error: 登录响应无效"},
           {{200, R"({"result":"mfa"})", {{"Set-Cookie", "pellum-token=x"}}},
            "error: 该账号需要额外验证，请使用浏览器验证"},
           {{200, R"({"result":["signin"]})", {{"Set-Cookie", "pellum-token=x"}}},
            "error: 该账号需要额外验证，请使用浏览器验证"},
           {{200, R"(["signin"])", {{"Set-Cookie", "pellum-token=x"}}},
            "error: 该账号需要额外验证，请使用浏览器验证"},
       }) {
    server.on("POST", kSignIn, reply);
    EXPECT_EQ(as_ann(), expected) << reply.body;
  }
  EXPECT_THAT(server.requests("/api/v1/client/auth/initiate"), IsEmpty());
}

TEST_F(EditionLoginInMemory, TheDeviceStepsNameTheirFailures) {
  // The path in the initiate answer must match to the letter: "authorise" is refused. A callback
  // with status 500 fails although its token is well formed, so the status comes before the body.
  // A 302 is not followed but judged by its body, and text after the JSON value makes the answer
  // invalid.
  for (const auto& [path, reply, expected] : std::vector<std::tuple<std::string, Reply, std::string>>{
           {"/api/v1/client/auth/initiate", fakes::server_error(500, "down"), "error: 设备授权失败"},
           {"/api/v1/client/auth/initiate", {200, "/client/authorise/1"}, "error: 设备响应无效"},
           {"/api/v1/client/auth/callback", {500, R"({"token":"a/b"})"}, "error: 设备授权失败"},
           {"/api/v1/client/auth/callback", {302, "moved", {{"Location", "/"}}}, "error: 设备授权响应无效"},
           {"/api/v1/client/auth/callback", {200, R"({"token":5})"}, "error: 设备授权响应无效"},
           {"/api/v1/client/auth/callback", {200, R"({"token":"a/b"} x)"}, "error: 设备授权响应无效"},
       }) {
    server.on("POST", path, reply);
    EXPECT_EQ(as_ann(), expected) << path << " " << reply.body;
    // Puts the working routes back after each row. Otherwise the broken initiate route of the
    // first rows would stop the later ones before they reach the callback.
    server.serve_sign_in();
    edition = fakes::EditionRoutes(server);
  }
  server.on("GET", "/api/v1/client/auth", fakes::server_error(401, "Not signed in"));
  EXPECT_EQ(as_ann(), "error: 设备关联失败");
  // The contacts token is stored after the device steps, so a failure in them must leave the store
  // empty and the app signed out.
  EXPECT_THAT(store->entries(), IsEmpty());
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedOut);
}

TEST_F(EditionLoginInMemory, AnEmptyDeviceRequestIdIsSentAsItIs) {
  // The id is what follows "/client/authorize/". With nothing there the lookup asks for "id=", and
  // the server decides, not the client.
  server.on("POST", "/api/v1/client/auth/initiate", Reply{200, "/client/authorize/"});
  EXPECT_EQ(as_ann(), "null");
  EXPECT_EQ(server.requests("/api/v1/client/auth?")[0].target, "/api/v1/client/auth?id=");
}

// The contacts session is judged after the handshake, so these commands answer an error while the
// app is already signed in. The rows go from a missing session, through wrong types and a missing
// token, to an owner that differs from the user's id by case alone ("U1" for "u1") and an empty
// token.
TEST_F(EditionLoginInMemory, TheContactsSessionIsCheckedAfterTheHandshake) {
  for (const auto& [body, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"result":"signin"})", "error: 通讯录授权缺失，请重新登录"},
           {R"({"result":"signin","contactsSession":"x"})", "error: 通讯录账号无效"},
           {R"({"result":"signin","contactsSession":{"owner":1,"token":"t"}})", "error: 通讯录账号无效"},
           {R"({"result":"signin","contactsSession":{"owner":"{owner}"}})", "error: 通讯录凭据无效"},
           {R"({"result":"signin","contactsSession":{"owner":"U1","token":"t"}})",
            "error: 通讯录账号校验失败"},
           {R"({"result":"signin","contactsSession":{"owner":"{owner}","token":""}})",
            "error: 通讯录账号校验失败"},
       }) {
    edition.script_sign_in_body(body);
    EXPECT_EQ(as_ann(), expected) << body;
    EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn) << "the handshake went through";
  }
  EXPECT_THAT(store->entries(), IsEmpty());

  // Here the session itself is valid, so the error can be put down to the store that refuses the
  // write.
  store->refuse_set = true;
  edition.script_sign_in_body(
      R"({"result":"signin","contactsSession":{"owner":"{owner}","token":"{token}"}})");
  EXPECT_EQ(as_ann(), "error: 无法保存通讯录登录状态");
}

TEST_F(EditionLoginInMemory, OnlyTheEditionsOwnServerIsSignedInTo) {
  // The URL ends in a slash, so this piece does too: it looks like ":4000/".
  const std::string port = server.url().substr(server.url().rfind(':'));
  for (const std::string& stored :
       std::vector<std::string>{"http://localhost" + port, server.url() + "sub/", ""}) {
    database::interface::borrow_data_mut()->base_url = stored;
    EXPECT_EQ(as_ann(), "error: 服务器地址无效") << stored;
  }
  // The stored address is compared before anything is sent, so the password did not leave the
  // client, not even for another name of the same host.
  EXPECT_THAT(server.requests(), IsEmpty());

  database::interface::borrow_data_mut()->base_url = server.url();
  // The connection is dropped without an answer, which must read differently from a server that
  // answers with an error status.
  server.on("POST", kSignIn, Reply{.fault = {.drop = true}});
  EXPECT_EQ(as_ann(), "error: 无法连接账号服务");
}

TEST_F(EditionLogin, APasswordSignInKeepsTheTokenInTheSecretService) {
  // This test uses the fixture without the in-memory store, so the token goes to the system's
  // secret service. The keyring has to be up before the sign-in and is closed when the test ends.
  const fakes::PrivateKeyring keyring(sandbox.path());
  EXPECT_EQ(as_ann(), "null");
  EXPECT_EQ(platform::system_credential_store()->get(kContacts, "u1").value(), "contacts-token-ann");

  // The labels, which the keyring shows to anyone who browses it.
  fakes::ChildProcess labels(
      {"sh", "-c",
       "send() { dbus-send --print-reply --dest=org.freedesktop.secrets \"$1\" "
       "org.freedesktop.DBus.Properties.Get string:\"$2\" string:\"$3\"; }\n"
       "for item in $(send /org/freedesktop/secrets/collection/login org.freedesktop.Secret.Collection Items "
       "| grep -o '/org/freedesktop/secrets/collection/login/[0-9]*'); do "
       "send \"$item\" org.freedesktop.Secret.Item Label | grep -o 'string \".*\"'; done"},
      fakes::ChildProcess::Output::Capture);
  // The script lists the paths of the items in the login collection, asks each for its label, and
  // leaves one line per label.
  std::vector<std::string> lines;
  while (auto line = labels.read_line()) lines.push_back(*line);
  // This check has to stand beside the next: a check on each line also passes when there are no
  // lines.
  EXPECT_THAT(lines, testing::Contains(R"x(string "tolvane-pellum/contacts (u1)")x"));
  EXPECT_THAT(lines, testing::Each(testing::Not(testing::HasSubstr("contacts-token-ann"))));
}

}  // namespace
}  // namespace pellum_app_lib::commands
