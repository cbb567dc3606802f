/*
 * Runs the browser sign-in exchange from end to end against a fake server. A token arrives in a
 * deep link or is pasted, the client posts it, stores the credentials it gets back, then asks for
 * a web token and the user. Each test compares some of three things: the UI events, the requests
 * the server received, and the stored credentials with the app's status. A deep link counts only
 * after expect_browser_handshake, and the tests then wait with handshake_ends; a pasted token
 * needs no such call, and paste blocks until the exchange is over.
 */
#include "src/handshake.h"

#include <future>

#include "remote/cache.h"
#include "src/tests/sign_in_test.h"

namespace pellum_app_lib {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using client::app_state::AppStatus;
using common::block_on;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using fakes::server_error;
using ServerReply = fakes::Reply;

const std::string kHandshakePath = "/api/v1/client/auth/handshake";
// An event is written as its name, a space and its payload as JSON, which is null when there is
// none. Comparing with the whole list also proves that no failure and no second event was sent.
const std::vector<std::string> kFinished = {"auth/processing null", "auth/finished null"};

// The payload of a deep link is a JSON array of URLs, so even a single link has to be wrapped in a
// list.
std::string links(const std::vector<std::string>& urls) { return common::json::write(urls); }

// The text is encoded as JSON, so the expected event carries its quotes: auth/failed "text".
std::vector<std::string> failed_with(const std::string& text) {
  return {"auth/processing null", "auth/failed " + common::json::write(text)};
}

class Handshake : public SignInTest {
 protected:
  // The reply is "null" whether the exchange succeeds or fails, so a test has to read the outcome
  // from the UI events or the stored data.
  std::string paste(const std::string& token) const {
    return shown(block_on(manual_recieve_handshake(app.handle, token)));
  }
};

TEST_F(Handshake, BrowserSignInEndsInADeepLinkThatStoresSignedCredentials) {
  // Both keys are filled first; otherwise the later check that signing in emptied them would pass
  // on a cache that never held anything.
  for (const std::string_view key : {"library", "collections"}) {
    ASSERT_TRUE(remote::cache::cache_object(key, remote::cache::Bytes{1}));
  }
  sign_in::expect_browser_handshake(app.handle);
  const fakes::HandshakePair pair = server.offer_handshake();
  handle_deep_link(app.handle, links({pair.deep_link()}));
  ASSERT_TRUE(handshake_ends());

  EXPECT_EQ(app.ui->events(), kFinished);
  EXPECT_EQ(handshake_body(), R"({"clientId":"device-1","token":"token-1"})");
  const fakes::Request handshake = server.requests(kHandshakePath).at(0);
  // No credentials exist yet at this step, so the request has to go out without an Authorization
  // value.
  EXPECT_EQ(handshake.header("Authorization"), "");
  EXPECT_EQ(handshake.header("Content-Type"), "application/json");

  ASSERT_EQ(server.issued().size(), 1u);
  // The server issues the credentials without a web token, which comes from a later request. It is
  // filled in here so that the whole stored record can be compared.
  database::DatabaseAuth expected = server.issued()[0];
  expected.web_token = "webtoken-1";
  EXPECT_EQ(common::json::write(borrow_data()->auth), common::json::write(expected));
  // The web token and the user were asked for with the new key.
  for (const char* path : {"/api/v1/client/user/webtoken", "/api/v1/client/user?"}) {
    // The question mark at the end of the second path tells the user request from the web token
    // request, whose path begins with the same text.
    const auto sent = server.requests(path);
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_THAT(sent[0].header("Authorization"), StartsWith("JWT client 2 "));
  }
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
  EXPECT_EQ(app.state().lock()->user(), fakes::kUser);
  for (const std::string_view key : {"library", "collections"}) {
    EXPECT_FALSE(remote::cache::get_cached_object<remote::cache::Bytes>(key)) << key;
  }
  for (const std::string& line : log.lines()) {
    // Characters 30 to 49 of the private key stand for the whole, so a line that holds just that
    // stretch of the key is caught too.
    for (const std::string& secret :
         {pair.token, expected.private_key.substr(30, 20), std::string("webtoken-1"), std::string("JWT ")}) {
      EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
  }
  // The sign-in is over: the same link again is not taken.
  EXPECT_FALSE(sign_in::browser_handshake_expected(app.handle));
  handle_deep_link(app.handle, links({server.offer_handshake().deep_link()}));
  EXPECT_EQ(paste(server.offer_handshake().value()), "null");
  // Two in all, one for the first link and one for the paste. The later link adds none, while a
  // pasted token is taken although no browser sign-in is pending.
  EXPECT_EQ(server.requests(kHandshakePath).size(), 2u);
}

TEST_F(Handshake, DeepLinksThatAreNotAHandshakeWeAwaitDoNothing) {
  const fakes::HandshakePair pair = server.offer_handshake();
  // The pair is one the server would accept; the link is dropped because expect_browser_handshake
  // has not been called yet.
  handle_deep_link(app.handle, links({pair.deep_link()}));
  EXPECT_THAT(log.lines("pellum_app_lib"),
              Contains("warning: ignoring a handshake link: no browser sign-in is pending"));

  sign_in::expect_browser_handshake(app.handle);
  // The payload must be a JSON array in which each entry is a URL: one bad entry spoils the list.
  // The host must be exactly "handshake" in lower case, and the first URL decides, so a good link
  // in second place is ignored. None of these uses up the pending sign-in, as the link sent
  // afterwards shows.
  for (const std::string& payload :
       {std::string("not json"), std::string(R"({"url":"pellum://handshake/a/b"})"), std::string("[1]"),
        links({"pellum://handshake/a/b", "no url"}), links({}), links({"pellum://other/" + pair.value()}),
        links({"pellum://HANDSHAKE/" + pair.value()}), links({"pellum://other/x/y", pair.deep_link()})}) {
    handle_deep_link(app.handle, payload);
  }
  EXPECT_THAT(log.lines("pellum_app_lib"),
              Contains("warning: No value recieved from deep link. Is this a pellum server?"));
  // The token must stay out of the log even when its link is turned away.
  for (const std::string& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr(pair.token)));

  // Only this one reaches the server.
  handle_deep_link(app.handle, links({pair.deep_link(), "pellum://other/x/y"}));
  ASSERT_TRUE(handshake_ends());
  // The exact list also shows that the ignored payloads raised no event.
  EXPECT_EQ(app.ui->events(), kFinished);
  EXPECT_EQ(server.requests().front().target, kHandshakePath);
}

TEST_F(Handshake, PathsAreSplitIntoExactlyThreePiecesAsTheyStand) {
  // One call serves all the links below, because a failed exchange leaves the browser sign-in
  // pending; only a finished one ends it.
  sign_in::expect_browser_handshake(app.handle);
  const std::string unparsed = "failed to complete handshake: failed to parse token";
  // No pair is offered in this test, so the server refuses each token that gets as far as a
  // request.
  const std::string refused = "server returned an invalid response: 403, Invalid or expired token";
  struct Case {
    std::string link_or_token;
    // Empty when the token fails to parse, in which case no request may go out.
    std::string sent;
    std::string failure;
  };
  // The path /abc/xyz splits at its slashes into an empty piece, "abc" and "xyz". A trailing slash
  // makes a fourth piece and /abc makes only two, so both fail to parse. A pasted token needs
  // exactly one slash: "/" passes with two empty halves, "xyz" and "a/b/c" do not. Query and
  // fragment are dropped, and percent escapes are sent on undecoded.
  const Case cases[] = {
      {"pellum://handshake/abc/xyz", R"({"clientId":"abc","token":"xyz"})", refused},
      {"abc/xyz", R"({"clientId":"abc","token":"xyz"})", refused},
      {"pellum://handshake/a%20b/x%2Fy?q", R"({"clientId":"a%20b","token":"x%2Fy"})", refused},
      {"pellum://handshake/abc/xyz#f", R"({"clientId":"abc","token":"xyz"})", refused},
      {"pellum://handshake/abc/xyz?q=1#f/g", R"({"clientId":"abc","token":"xyz"})", refused},
      {"/", R"({"clientId":"","token":""})", refused},
      {"pellum://handshake/abc/xyz/", "", unparsed},
      {"pellum://handshake/abc", "", unparsed},
      {"pellum://handshake/abc/x/yz", "", unparsed},
      {"xyz", "", unparsed},
      {"a/b/c", "", unparsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_or_token);
    // Requests and events pile up on the shared fakes, so both are cleared to let the checks below
    // speak of this case alone.
    server.forget_requests();
    app.ui->clear();
    if (c.link_or_token.starts_with("pellum:")) {
      handle_deep_link(app.handle, links({c.link_or_token}));
      ASSERT_TRUE(handshake_ends());
    } else {
      EXPECT_EQ(paste(c.link_or_token), "null");
    }
    EXPECT_EQ(app.ui->events(), failed_with(c.failure));
    EXPECT_EQ(server.requests().empty() ? "" : handshake_body(), c.sent);
  }
  EXPECT_FALSE(borrow_data()->auth);
}

TEST_F(Handshake, FailedExchangeKeepsWhatWasStoredAndReportsOnce) {
  const std::string web_token = "/api/v1/client/user/webtoken";
  const ServerReply dropped{.fault = {.drop = true}};
  const std::string unreachable_text =
      "Failed to connect to Pellum server. Check if you access Pellum through a browser, and then try again.";
  struct Case {
    const char* name;
    std::string path;
    ServerReply reply;
    std::string failure;
    // Tells at which step the exchange broke. A failed handshake request stores nothing; a failed
    // web token request comes after the credentials were stored, and they stay, without a web
    // token.
    bool credentials_stored;
  };
  // The columns count characters of the reply: {"private":"k","id":"c"} is 24 long, and the
  // missing field is noticed at its closing brace, while <html> fails at its first character.
  const Case cases[] = {
      {"refused", kHandshakePath, server_error(401, "Invalid token"),
       "server returned an invalid response: 401, Invalid token", false},
      {"refused without an error body", kHandshakePath, ServerReply{500, "<html>"},
       "error decoding response body: expected value at line 1 column 1", false},
      {"not credentials", kHandshakePath, ServerReply{200, R"({"private":"k","id":"c"})"},
       "error decoding response body: missing field `certificate` at line 1 column 24", false},
      {"dropped", kHandshakePath, dropped, "", false},
      {"web token refused", web_token, server_error(500, "Broken"),
       "server returned an invalid response: 500, Broken", true},
      {"web token that is no header value", web_token, ServerReply{200, "a\r\nSet-Cookie: x"},
       "server returned an invalid response: the web token is not a valid header value", true},
      {"empty web token", web_token, ServerReply{200, ""},
       "server returned an invalid response: the web token is not a valid header value", true},
      {"web token dropped", web_token, dropped, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A web token case leaves credentials behind, and they would falsify the stored check of the
    // next case.
    borrow_data_mut()->auth.reset();
    app.ui->clear();
    server.on("POST", c.path, c.reply);
    EXPECT_EQ(paste(server.offer_handshake().value()), "null");

    const auto events = app.ui->events();
    ASSERT_EQ(events.size(), 2u);
    // The text for a dropped connection goes on with the URL, so only its beginning is compared.
    if (c.failure.empty()) {
      EXPECT_THAT(events[1], StartsWith("auth/failed \"error sending request for url"));
    } else {
      EXPECT_EQ(events, failed_with(c.failure));
    }
    const auto stored = borrow_data()->auth;
    EXPECT_EQ(stored.has_value(), c.credentials_stored);
    if (stored) {
      // issued() grows with each successful exchange of the loop, so the last entry belongs to
      // this case.
      EXPECT_EQ(stored->client_id, server.issued().back().client_id);
      EXPECT_EQ(stored->web_token, std::nullopt);
    }
    // Stored credentials alone do not sign the user in: the status stays SignedOut even in the web
    // token cases.
    EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedOut);
    // Puts the normal replies back. Without this the broken handshake replies would still be in
    // force when the web token cases run, and these would never reach their own step.
    server.serve_sign_in();
  }
  EXPECT_THAT(
      log.lines("pellum_app_lib"),
      Contains(
          "warning: error with authentication: server returned an invalid response: 401, Invalid token"));

  app.ui->clear();
  // "a/b" parses as a token, so the failure comes from building the request URL and not from the
  // split.
  borrow_data_mut()->base_url = "not a url";
  EXPECT_EQ(paste("a/b"), "null");
  EXPECT_EQ(app.ui->events(), failed_with("relative URL without a base"));
  borrow_data_mut()->base_url = unreachable.url();
  EXPECT_EQ(paste("a/b"), "null");
  // A server that cannot be reached gets this fixed advice, unlike a connection dropped midway.
  // The event of the previous paste is still in the list, hence back().
  EXPECT_EQ(app.ui->events("auth/").back(), "auth/failed " + common::json::write(unreachable_text));
}

TEST_F(Handshake, OneRunsAtATimeAndASignOutMeanwhileWins) {
  const auto gate = std::make_shared<fakes::Gate>();
  server.api("POST", "user/webtoken", ServerReply{200, "first", {}, {.gate = gate}});
  const fakes::HandshakePair first = server.offer_handshake(), second = server.offer_handshake();
  auto one = std::async([&] { return paste(first.value()); });
  // Once a request waits at the gate, the first handshake has stored its credentials but has no
  // web token yet. That is the moment in which the sign-out below must fall.
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }));
  auto two = std::async([&] { return paste(second.value()); });
  ASSERT_TRUE(ui_hears("auth/processing", 1));
  // The second paste has been started, yet it may not send its own request until the first has
  // ended.
  EXPECT_EQ(server.requests(kHandshakePath).size(), 1u);

  // A sign-out between the two writes of the first handshake.
  borrow_data_mut()->auth.reset();
  // The request held at the gate keeps its answer "first". The new reply has to be set before the
  // gate opens, because the second handshake may ask for its web token right after that.
  server.api("POST", "user/webtoken", ServerReply{200, "second"});
  gate->open();
  EXPECT_EQ(one.get(), "null");
  EXPECT_EQ(two.get(), "null");
  // The pairs of events do not interleave, which proves the order. The first handshake fails when
  // it finds its credentials gone, and does not put them back.
  EXPECT_THAT(app.ui->events(),
              ElementsAre("auth/processing null",
                          "auth/failed \"failed to complete handshake: the credentials were removed while "
                          "signing in\"",
                          "auth/processing null", "auth/finished null"));
  EXPECT_EQ(handshake_body(1), R"({"clientId":"device-2","token":"token-2"})");
  EXPECT_EQ(borrow_data()->auth->client_id, server.issued().back().client_id);
  EXPECT_EQ(borrow_data()->auth->web_token, "second");
}

TEST_F(Handshake, AStalledOneIsGivenUpAtItsDeadlineAndTheNextSucceeds) {
  // The clock is installed before the exchange starts, so that the deadline is counted on it and
  // the test need not wait a real minute.
  auto& clock = fakes::ManualClock::install();
  const auto closed = std::make_shared<fakes::Gate>();
  server.on("POST", kHandshakePath, ServerReply{.fault = {.gate = closed}});
  const fakes::HandshakePair first = server.offer_handshake(), second = server.offer_handshake();
  auto one = std::async([&] { return paste(first.value()); });
  // Both waits are needed. If the clock moved before the 60s sleeper was registered, its deadline
  // would be counted from the later time and advance(60s) would not reach it.
  ASSERT_TRUE(fakes::eventually([&] { return closed->arrivals() == 1; }) && clock.await_sleeper(60s));

  // The server is well again, and the user tries once more.
  server.serve_sign_in();
  auto two = std::async([&] { return paste(second.value()); });
  clock.advance(60s);
  // Waits for two endings: the timeout frees the way for the second handshake, which then runs
  // against the restored replies.
  ASSERT_TRUE(handshake_ends(2));
  EXPECT_EQ(one.get(), "null");
  EXPECT_EQ(two.get(), "null");
  EXPECT_THAT(
      app.ui->events("auth/"),
      ElementsAre("auth/processing null", "auth/failed \"failed to complete handshake: operation timed out\"",
                  "auth/processing null", "auth/finished null"));
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
}

// Each answer is slow, and together they take longer than one exchange may: none of them stalled.
TEST_F(Handshake, ASlowServerThatAnswersEachStepIsWaitedFor) {
  auto& clock = fakes::ManualClock::install();
  server.serve_sign_in();
  // The delays of 50s and 25s add up to 75s, more than the 60s after which a stalled request is
  // given up. Each one alone stays below, so the limit has to start anew with each step.
  server.api("POST", "user/webtoken", ServerReply{.body = "webtoken-slow", .fault = {.delay = 50s}});
  // Setting a reply with a delay replaces its body as well, so the user is spelled out here to
  // match fakes::kUser at the end.
  server.api("GET", "user",
             ServerReply{.body = R"({"id":"u1","username":"ann","admin":true,"displayName":"Ann",)"
                                 R"("profilePictureObjectId":""})",
                         .fault = {.delay = 25s}});
  const fakes::HandshakePair pair = server.offer_handshake();
  auto pasted = std::async([&] { return paste(pair.value()); });
  // The clock moves in two steps because the second request, and with it its sleeper, does not
  // exist until the first answer has arrived. One jump of 75s would leave the 25s delay still to
  // run.
  ASSERT_TRUE(clock.await_sleeper(50s));
  clock.advance(50s);
  ASSERT_TRUE(clock.await_sleeper(25s));
  clock.advance(25s);
  ASSERT_TRUE(handshake_ends());
  EXPECT_EQ(pasted.get(), "null");
  EXPECT_EQ(app.ui->events("auth/"), kFinished);
  EXPECT_EQ(borrow_data()->auth->web_token, "webtoken-slow");
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
  EXPECT_EQ(app.state().lock()->user(), fakes::kUser);
}

TEST_F(Handshake, ABrowserSignInWaitsFifteenMinutesForItsLink) {
  fakes::ManualClock& clock = fakes::ManualClock::install();
  sign_in::expect_browser_handshake(app.handle);
  clock.advance(15min - 1s);
  EXPECT_TRUE(sign_in::browser_handshake_expected(app.handle));
  // The end of the period is excluded: at 14:59 the link is still expected, at exactly 15:00 it is
  // not.
  clock.advance(1s);
  handle_deep_link(app.handle, links({server.offer_handshake().deep_link()}));
  EXPECT_THAT(log.lines("pellum_app_lib"),
              Contains("warning: ignoring a handshake link: no browser sign-in is pending"));
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

}  // namespace
}  // namespace pellum_app_lib
