/*
 * Tests sign-in by browser and by code, up to the handshake in which both end. The browser flow
 * asks the server for a page, opens it and gets a client id and token back through a deep link.
 * The code flow replies with a code at once and then waits on a web socket for the same pair.
 * Outcomes arrive later as auth/ events, so the tests wait for the end of the handshake or for an
 * event before they compare. Scripted sockets stand in for odd servers, and a manual clock drives
 * the time limit.
 */
#include "src/commands/server.h"
#include "src/tests/sign_in_test.h"

namespace pellum_app_lib::commands {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using client::app_state::AppStatus;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using fakes::server_error;
using fakes::WebSocketPeer;
using ServerReply = fakes::Reply;

const std::string kSocketPath = "/api/v1/client/auth/code/ws";
const std::string kHandshakePath = "/api/v1/client/auth/handshake";

// What a scripted code socket does, in order.
struct Step {
  // Close sends a closing message before the script ends, while Drop ends it without one, which
  // the client sees as a broken connection. Only Text and Binary use `data`.
  enum Kind { Text, Binary, Ping, Close, Drop } kind;
  std::string data;
};

ServerReply socket_script(std::vector<Step> steps) {
  // The steps are captured by value because the script runs after this function has returned. A
  // coroutine lambda keeps its captures in the closure and not in its own frame, so the reply that
  // holds the closure must live until the script is over.
  return {.websocket = [steps](WebSocketPeer& peer) -> common::Async<> {
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::Text: co_await peer.send_text(step.data); break;
        case Step::Binary: co_await peer.send_binary(step.data); break;
        case Step::Ping: co_await peer.ping(); break;
        case Step::Close: co_await peer.close(); co_return;
        case Step::Drop: co_return;
      }
    }
  }};
}

class SignInFlows : public SignInTest {
 protected:
  std::string browser() const { return shown(auth_initiate(app.handle)); }
  std::string code() const { return shown(auth_initiate_code(app.handle)); }

  // `handshakes` counts from the last forget_requests(). A failed ASSERT in here leaves this
  // helper alone; the calling test goes on.
  void expect_signed_in_by(std::size_t handshakes) const {
    EXPECT_EQ(app.ui->events("auth/"),
              (std::vector<std::string>{"auth/processing null", "auth/finished null"}));
    ASSERT_EQ(server.requests(kHandshakePath).size(), handshakes);
    // Copies the credentials, so that the database is not held while the app state is locked
    // below.
    const auto stored = borrow_data()->auth;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->client_id, server.issued().back().client_id);
    EXPECT_EQ(stored->web_token, "webtoken-1");
    EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
  }
};

TEST_F(SignInFlows, BrowserSignInOpensTheServersPageAndTakesItsLink) {
  // A code sign-in that the user left for the browser.
  EXPECT_EQ(code(), R"("C0DE1")");
  // The socket must be open before the browser flow starts; otherwise there would be no waiting
  // code flow for it to end.
  ASSERT_TRUE(fakes::eventually([&] { return server.code_sockets() == 1; }));
  // Drops the code flow's own initiate request, so that at(0) below is the browser's.
  server.forget_requests();
  EXPECT_EQ(browser(), "null");
  EXPECT_THAT(server.requests("/api/v1/client/auth/initiate").at(0).body, HasSubstr(R"("mode":"callback")"));
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("open_url " + server.url() + "client/authorize/1"));
  EXPECT_TRUE(sign_in::browser_handshake_expected(app.handle));

  // The link is handed over as a JSON array with one URL in it.
  handle_deep_link(app.handle, common::json::write(std::vector{server.offer_handshake().deep_link()}));
  ASSERT_TRUE(handshake_ends());
  expect_signed_in_by(1);

  // The sign-in has ended the code's wait: approving the code now starts no handshake.
  server.approve_code("C0DE1");
  const fakes::HandshakePair pair = server.offer_handshake();
  // An approval that is ignored leaves nothing to wait for, so a manual handshake serves as a
  // marker. With exactly two requests, the second carrying this pair, the approved code has sent
  // none.
  EXPECT_EQ(shown(common::block_on(manual_recieve_handshake(app.handle, pair.value()))), "null");
  EXPECT_EQ(server.requests(kHandshakePath).size(), 2u);
  EXPECT_EQ(handshake_body(1), common::json::write(HandshakeRequest{pair.client_id, pair.token}));
}

TEST_F(SignInFlows, BrowserOpensOnlyTheServersOwnPages) {
  const std::string initiate = "/api/v1/client/auth/initiate";
  const std::string foreign =
      "error: server returned an invalid response: its sign-in page is not on the server";
  struct Case {
    ServerReply answer;
    std::string reply;
  };
  // A leading "//" keeps the scheme but names another host, so it is foreign. So is the test
  // server itself under the name localhost, because the host is compared as written and not looked
  // up. A file URL fails earlier, since it has no host at all.
  const Case cases[] = {
      {ServerReply{200, "https://elsewhere.example/client/authorize/1"}, foreign},
      {ServerReply{200, "//elsewhere.example/client/authorize/1"}, foreign},
      {ServerReply{200, server.url("localhost") + "client/authorize/1"}, foreign},
      {ServerReply{200, "file:///etc/passwd"}, "error: empty host"},
      {server_error(400, "Invalid mode"), "error: failed to complete handshake: Invalid mode"},
  };
  for (const Case& c : cases) {
    server.on("POST", initiate, c.answer);
    EXPECT_EQ(browser(), c.reply) << c.answer.body;
  }
  // No request can be built from this base, so the command fails before it reaches the server.
  borrow_data_mut()->base_url = "nowhere";
  EXPECT_EQ(browser(), "error: relative URL without a base");
  EXPECT_THAT(app.ui->desktop_calls(), IsEmpty());
  // A refused page must not leave the client expecting a browser handshake.
  EXPECT_FALSE(sign_in::browser_handshake_expected(app.handle));

  // A page of the server in full is fine; a browser that does not start is only logged.
  borrow_data_mut()->base_url = server.url();
  server.on("POST", initiate, ServerReply{200, server.url() + "sign/in?x=1"});
  // The user can still open the page by other means, so the command replies null and the failure
  // goes to the log.
  app.ui->desktop_failure = "no browser";
  EXPECT_EQ(browser(), "null");
  EXPECT_THAT(app.ui->desktop_calls(), ElementsAre("open_url " + server.url() + "sign/in?x=1"));
  EXPECT_THAT(log.lines("utils::webbrowser_open"),
              ElementsAre("warning: Could not open web browser to url " + server.url() +
                          "sign/in?x=1 with error no browser"));
}

TEST_F(SignInFlows, CodeSignInWaitsOnTheSocketForTheApprovedCode) {
  // Capturing starts before the code exists, so whatever the flow prints is covered.
  testing::internal::CaptureStdout();
  EXPECT_EQ(code(), R"("C0DE1")");
  ASSERT_TRUE(fakes::eventually([&] { return server.code_sockets() == 1; }));
  const fakes::Request socket = server.requests(kSocketPath).at(0);
  // The code itself authorises the socket, not the stored credentials.
  EXPECT_EQ(socket.header("Authorization"), "C0DE1");
  EXPECT_EQ(socket.header("Upgrade"), "websocket");
  EXPECT_THAT(server.requests("/api/v1/client/auth/initiate").at(0).body, HasSubstr(R"("mode":"code")"));

  server.approve_code("C0DE1");
  ASSERT_TRUE(handshake_ends());
  expect_signed_in_by(1);
  // Whoever reads the code can finish the sign-in.
  EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("C0DE1")));
  for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("C0DE1")));
}

TEST_F(SignInFlows, CodeSocketScriptsEndAsTheServerSaid) {
  // The test server never issued the pair "abc" and "xyz", so a handshake that does run ends with
  // this refusal.
  const std::string refused = "server returned an invalid response: 403, Invalid or expired token";
  const auto failed = [](const std::string& text) { return "auth/failed " + common::json::write(text); };
  struct Case {
    const char* name;
    ServerReply reply;
    std::string sent;  // The handshake's body, if one ran.
    // The auth/ events in order. auth/processing is sent once a token message has arrived, so a
    // case without it failed while still waiting on the socket.
    std::vector<std::string> events;
  };
  // The value is split at the slash: "abc/xyz" gives client id "abc" and token "xyz", as the body
  // shows. "xyz" has no slash, so it fails after auth/processing but sends no handshake. Pings and
  // binary messages are skipped, and the first text message decides: after "hello" the valid token
  // behind it is not used.
  const Case cases[] = {
      {"only text counts",
       socket_script(
           {{Step::Ping}, {Step::Binary, "{}"}, {Step::Text, R"({"type":"token","value":"abc/xyz"})"}}),
       R"({"clientId":"abc","token":"xyz"})",
       {"auth/processing null", failed(refused)}},
      {"as an array",
       socket_script({{Step::Text, R"(["token","abc/xyz"])"}}),
       R"({"clientId":"abc","token":"xyz"})",
       {"auth/processing null", failed(refused)}},
      {"another type",
       socket_script({{Step::Text, R"({"type":"error","value":"expired"})"}}),
       "",
       {failed("failed to complete handshake: expired")}},
      {"closed first",
       socket_script({{Step::Ping}, {Step::Close}}),
       "",
       {failed("failed to complete handshake: Failed to connect to websocket")}},
      {"not json",
       socket_script({{Step::Text, "hello"}, {Step::Text, R"({"type":"token","value":"abc/xyz"})"}}),
       "",
       {failed("server returned an invalid response: expected value at line 1 column 1")}},
      {"no pair",
       socket_script({{Step::Text, R"({"type":"token","value":"xyz"})"}}),
       "",
       {"auth/processing null", failed("failed to complete handshake: failed to parse token")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and events of the case before must go, or its auth/failed could end the wait below
    // too early.
    server.forget_requests();
    app.ui->clear();
    server.on("GET", kSocketPath, c.reply);
    // The number in the code grows with each call, so only the prefix is compared.
    EXPECT_THAT(code(), StartsWith(R"("C0DE)"));
    ASSERT_TRUE(ui_hears("auth/failed"));
    EXPECT_EQ(app.ui->events("auth/"), c.events);
    const auto handshakes = server.requests(kHandshakePath);
    EXPECT_EQ(handshakes.empty() ? "" : handshakes[0].body, c.sent);
  }

  // Broken connections, before and after the upgrade.
  for (const ServerReply& reply : {socket_script({{Step::Ping}, {Step::Drop}}),
                                   server_error(401, "Invalid code"), ServerReply{.fault = {.drop = true}}}) {
    app.ui->clear();
    server.on("GET", kSocketPath, reply);
    EXPECT_THAT(code(), StartsWith(R"("C0DE)"));
    ASSERT_TRUE(ui_hears("auth/failed"));
    // These flows break before a token arrives, so there is one event and no auth/processing.
    EXPECT_THAT(app.ui->events("auth/"), ElementsAre(StartsWith("auth/failed \"error ")));
  }
  EXPECT_THAT(log.lines("pellum_app_lib::remote"),
              Contains("warning: failed to complete handshake: expired"));
}

TEST_F(SignInFlows, CodeSocketOfAnHttpsServerIsOverTls) {
  const fakes::TestCa ca;
  // The client takes extra certificate authorities from this folder, so the file must be there
  // before it connects.
  fakes::put_file(data_root / "certificates" / "ca.pem", ca.certificate());
  fakes::PellumServer tls(ca.issue());
  tls.serve_sign_in();
  // A host name is needed here, because TLS sends no server name for a bare IP address and the
  // check below reads it.
  borrow_data_mut()->base_url = tls.url("localhost");
  EXPECT_EQ(code(), R"("C0DE1")");
  ASSERT_TRUE(fakes::eventually([&] { return tls.code_sockets() == 1; }));
  EXPECT_EQ(tls.requests(kSocketPath).at(0).server_name, "localhost");
  tls.approve_code("C0DE1");
  ASSERT_TRUE(handshake_ends());
  EXPECT_THAT(app.ui->events("auth/"), ElementsAre("auth/processing null", "auth/finished null"));
}

TEST_F(SignInFlows, OneCodeFlowRunsAndASignOutOrTenMinutesEndIt) {
  // Installed before the first flow, so that the time limits run on this clock.
  fakes::ManualClock& clock = fakes::ManualClock::install();
  EXPECT_EQ(code(), R"("C0DE1")");
  ASSERT_TRUE(fakes::eventually([&] { return server.code_sockets() == 1; }));
  EXPECT_EQ(code(), R"("C0DE2")");
  ASSERT_TRUE(fakes::eventually([&] { return server.code_sockets() == 2; }));
  // The first code is approved first, yet the one handshake carries the second pair: starting
  // C0DE2 has ended the wait for C0DE1.
  server.approve_code("C0DE1");
  const fakes::HandshakePair second = server.approve_code("C0DE2");
  ASSERT_TRUE(handshake_ends());
  EXPECT_THAT(app.ui->events("auth/"), ElementsAre("auth/processing null", "auth/finished null"));
  EXPECT_EQ(handshake_body(), common::json::write(HandshakeRequest{second.client_id, second.token}));
  EXPECT_EQ(server.requests(kHandshakePath).size(), 1u);

  app.ui->clear();
  EXPECT_EQ(code(), R"("C0DE3")");
  ASSERT_TRUE(fakes::eventually([&] { return server.code_sockets() == 3; }));
  // Signing out ends the waiting flow, so the approval that follows leads to no handshake.
  EXPECT_EQ(shown(sign_out(app.handle)), "null");
  server.approve_code("C0DE3");

  // Later than the ended flows, whose time limits may linger for a moment.
  clock.advance(1min);
  EXPECT_EQ(code(), R"("C0DE4")");
  // With the clock one minute on, a leftover limit has nine minutes to go and the new one ten, so
  // a wait for a ten-minute sleeper finds the C0DE4 flow alone. Advancing before it sleeps would
  // miss its limit.
  ASSERT_TRUE(clock.await_sleeper(10min));
  clock.advance(10min);
  ASSERT_TRUE(ui_hears("auth/failed"));
  EXPECT_THAT(app.ui->events("auth/"),
              ElementsAre("auth/signedout null",
                          "auth/failed \"failed to complete handshake: the sign-in code has expired\""));
  // Still the one from C0DE2: neither the approved C0DE3 nor the expired C0DE4 has added a
  // handshake.
  EXPECT_EQ(server.requests(kHandshakePath).size(), 1u);
}

}  // namespace
}  // namespace pellum_app_lib::commands
