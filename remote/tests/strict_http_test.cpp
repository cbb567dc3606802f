/*
 * Tests a separate HTTP client that, unlike the others, follows no redirects, names no user agent,
 * reuses no connection and ignores the program's extra certificates. Calls go through send(),
 * which yields either a Response or a Failure. A Response can still lack its body when the
 * transfer breaks off after the head, so callers have to check both levels.
 */
#include "remote/strict_http.h"

#include "testing/http_server.h"
#include "testing/sandbox_test.h"

namespace remote::strict_http {
namespace {

using namespace std::chrono_literals;
using common::block_on;
using fakes::HttpServer;
using fakes::Reply;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::Pair;

class StrictHttp : public fakes::SandboxTest {
 protected:
  std::expected<Response, Failure> get(const std::string& path, common::Headers headers = {}) {
    return block_on(send({.url = server.url() + path, .headers = std::move(headers)}));
  }

  HttpServer server;
};

TEST_F(StrictHttp, TakesARedirectAsTheAnswerAndSendsNoUserAgent) {
  server.on("GET", "/moved",
            Reply{302, "<html>moved</html>", {{"Location", "/there"}, {"Set-Cookie", "a=1"}}});
  // This route exists so that a followed redirect would show up as a 200 and a second request.
  server.on("GET", "/there", Reply{200, "{}"});

  const auto answer = get("moved", {{"logintoken", "secret"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->body, "<html>moved</html>");
  EXPECT_EQ(common::find_header(answer->headers, "set-cookie"), "a=1");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("logintoken"), "secret");
  // find_header tells an absent header from an empty one, which is the point here.
  EXPECT_EQ(common::find_header(requests[0].headers, "User-Agent"), std::nullopt);
}

TEST_F(StrictHttp, PostsItsBodyAndOpensAConnectionPerCall) {
  server.on("POST", "/echo", [](const fakes::Request& request) { return Reply{201, request.body}; });
  // A POST without a body must still announce a length of 0.
  for (const std::optional<std::string>& body :
       {std::optional<std::string>("{\"a\":1}"), std::optional<std::string>()}) {
    const auto answer = block_on(send({.method = "POST", .url = server.url() + "echo", .body = body}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, body.value_or(""));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST_F(StrictHttp, RefusesHeaderValuesThatCouldEndTheirLine) {
  server.on("GET", "/", Reply{200, ""});
  // The explicit length keeps the embedded NUL, at which the literal would otherwise end. Each
  // refused value must fail before anything is sent, so the tab case leaves one request on record.
  for (const std::string& value :
       std::vector<std::string>{"a\r\nX-Other: 1", "a\nb", std::string("a\0b", 3), "a\x7f"}) {
    EXPECT_EQ(get("", {{"logintoken", value}}), std::unexpected(Failure::Send));
  }
  EXPECT_TRUE(get("", {{"logintoken", "tab\tis fine"}}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(StrictHttp, TheTimeOutCoversTheWholeExchange) {
  override_timeout(300ms);
  // Never opened, so the time-out alone can end these two exchanges.
  const auto never = std::make_shared<fakes::Gate>();
  server.on("GET", "/silent", Reply{.fault = {.gate = never}});
  server.on("GET", "/stalls", Reply{200, "0123456789", {}, {.after_body_bytes = 4, .gate = never}});

  EXPECT_EQ(get("silent"), std::unexpected(Failure::Send));
  // The head arrived in time, so the status is reported and the lost body is nullopt; four bytes
  // of ten are not passed off as an answer.
  const auto stalled = get("stalls");
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->status, 200);
  EXPECT_EQ(stalled->body, std::nullopt);
  // A 404 is an answer, not a failure, whereas a bad URL and a dead port both end as Send.
  EXPECT_EQ(get("nowhere", {}).value().status, 404);
  EXPECT_EQ(block_on(send({.url = "not a url"})), std::unexpected(Failure::Send));
  EXPECT_EQ(block_on(send({.url = fakes::DeadPort().url()})), std::unexpected(Failure::Send));
}

TEST_F(StrictHttp, TrustsTheSystemsRootsOnly) {
  const fakes::TestCa ca;
  HttpServer secure(ca.issue());
  secure.on("GET", "/", Reply{200, "hello"});
  // The program's own extra roots are not for this client.
  fakes::put_file(data_root / "certificates" / "ca.pem", ca.certificate());
  EXPECT_EQ(block_on(send({.url = secure.url("localhost")})), std::unexpected(Failure::Send));

  fakes::put_file(sandbox / "system.pem", ca.certificate());
  ::setenv("SSL_CERT_FILE", (sandbox / "system.pem").c_str(), 1);
  // The same call now succeeds, so the roots must not be fixed by the first, failed call.
  EXPECT_EQ(block_on(send({.url = secure.url("localhost")})).value().body, "hello");
}

}  // namespace
}  // namespace remote::strict_http
