/*
 * Drives the handlers of the "object" and "server" URI schemes through the app handle, as a page
 * in the webview would, and checks both the answer and what reached the fake server. A request
 * passes through ask(), which blocks until the responder is called and flattens the response into
 * one string. Objects go through an on-disk cache whose age is steered by the manual clock,
 * whereas the server scheme forwards each permitted request with the web token. Both refuse
 * requests that do not come from the program's own pages.
 */
#include <future>

#include "remote/connectivity.h"
#include "remote/fetch_object.h"
#include "remote/server_proto.h"
#include "testing/client_test.h"

namespace remote {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using database::interface::borrow_data_mut;
using fakes::Reply;
using framework::UriSchemeRequest;

const std::string kUi(framework::kUiOrigin);

class Schemes : public fakes::ClientTest {
 protected:
  Schemes()
      : ClientTest(framework::AppBuilder()
                       .register_asynchronous_uri_scheme("object", fetch_object::fetch_object)
                       .register_asynchronous_uri_scheme("server", server_proto::handle_server_request)) {}

  // The answer as "<status> [<header>=<value> ...] <body>".
  std::string ask(UriSchemeRequest request) const {
    // Shared between this function and the responder, which may run on another thread. The
    // reference kept here means that a handler which never answers blocks the wait below for good,
    // without a broken-promise error.
    const auto promise = std::make_shared<std::promise<framework::UriSchemeResponse>>();
    app.handle.handle_uri_request(std::move(request), framework::UriSchemeResponder([promise](auto answer) {
                                    promise->set_value(answer);
                                  }));
    const auto answer = promise->get_future().get();
    std::vector<std::string> headers;
    for (const auto& [name, value] : answer.headers) headers.push_back(name + '=' + value);
    return fmt::format("{} [{}] {}", answer.status, fmt::join(headers, " "), answer.body);
  }

  std::string object(const std::string& id) const {
    return ask({.uri = "object://localhost/" + id, .webview_origin = kUi});
  }
  std::string store() const { return ask({"GET", "server://localhost/store", {{"Origin", kUi}}}); }

  // X-Other is there to be dropped: the expected object answers carry Content-Type alone.
  static Reply image(std::string bytes) {
    return {200, std::move(bytes), {{"Content-Type", "image/png"}, {"X-Other", "1"}}};
  }

  fakes::ManualClock& clock = fakes::ManualClock::install();
};

TEST_F(Schemes, ObjectIsCachedForADayAndServedStaleWhenTheServerIsAway) {
  server.api("GET", "object/a", image("old"));
  // The query is not forwarded, and "a" below is served from the entry stored for "a?size=1", so
  // it plays no part in the cache key either.
  EXPECT_EQ(object("a?size=1"), "200 [Content-Type=image/png] old");
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/client/object/a");

  server.api("GET", "object/a", image("new"));
  // At exactly 24 hours the entry still counts as fresh; one second more forces a new download.
  clock.advance(24h);
  EXPECT_THAT(object("a"), EndsWith("old"));
  clock.advance(1s);
  EXPECT_THAT(object("a"), EndsWith("new"));

  // The entry is long expired, but an old object is preferred to none when the download fails,
  // whether through a dead server or, below, missing credentials.
  clock.advance(24h * 7);
  use_server(unreachable.url());
  EXPECT_EQ(object("a"), "200 [Content-Type=image/png] new");
  borrow_data_mut()->auth.reset();
  EXPECT_THAT(object("a"), EndsWith("new"));

  log.clear();
  EXPECT_EQ(object("unknown"), "500 [] ");
  EXPECT_THAT(
      log.lines("remote::fetch_object"),
      ElementsAre(StartsWith("debug: Object fetch failed with error "), StartsWith("warning: Cache Error: "),
                  StartsWith("warning: Cache error: Cache got remote access error: ")));
}

TEST_F(Schemes, OnlyAWholeSuccessfulObjectIsCached) {
  // Declares six bytes but drops the connection after three, so the object must be treated as
  // failed and not stored short.
  Reply cut_short = image("abcdef");
  cut_short.fault = {.after_body_bytes = 3, .drop = true};
  for (const auto& [reply, expected] : std::initializer_list<std::pair<Reply, std::string>>{
           {{404, "gone", {{"Content-Type", "text/plain"}}}, "404 [Content-Type=text/plain] gone"},
           {{200, "untyped"}, "500 [] "},
           {{200, "odd", {{"Content-Type", "é"}}}, "500 [] "},
           {cut_short, "500 [] "},
       }) {
    server.api("GET", "object/a", reply);
    EXPECT_EQ(object("a"), expected);
    EXPECT_TRUE(std::filesystem::is_empty(data_root / "cache"));
  }
  // remove() deletes a directory just when it is empty, as the loop has shown it to be. Without
  // the directory the object must still be served.
  std::filesystem::remove(data_root / "cache");
  server.api("GET", "object/a", image("served all the same"));
  EXPECT_THAT(object("a"), EndsWith("served all the same"));
}

TEST_F(Schemes, ObjectIdCannotReachAnotherPath) {
  use_server(server.url() + "prefix/");
  // The slash in "../user" is escaped so that it stays within one path segment, and existing
  // escapes are not escaped again. The last two ids together cause one request, to the bare
  // prefix, so a dot segment cannot climb out.
  for (const char* id : {"../user", "a%20b%2Fc", "", "%2e%2e"}) object(id);
  const std::string prefix = "/prefix/api/v1/client/object/";
  using fakes::Request;
  EXPECT_THAT(server.requests(),
              ElementsAre(Field(&Request::target, prefix + "..%2Fuser"),
                          Field(&Request::target, prefix + "a%20b%2Fc"), Field(&Request::target, prefix)));
}

TEST_F(Schemes, ServerSchemeForwardsWithTheWebToken) {
  use_server(server.url() + "prefix/");
  server.on("PUT", "/a/b",
            Reply{404,
                  "body",
                  {{"Set-Cookie", "a"},
                   {"Content-Security-Policy", "x"},
                   {"X-Frame-Options", "deny"},
                   {"Set-Cookie", "b"}}});
  // The path is taken from the root of the server's origin, so "prefix/" does not appear in the
  // target. Framing and content policy headers are removed from the answer, while both cookies
  // survive in order.
  EXPECT_EQ(ask({"PUT",
                 "server://localhost/a/b?c=1",
                 {{"Origin", kUi}, {"user-agent", "page"}, {"X", "1"}, {"X", ""}, {"authorization", "page"}},
                 "sent"}),
            "404 [Access-Control-Allow-Origin=" + kUi + " Set-Cookie=a Set-Cookie=b Content-Length=4] body");

  fakes::Request seen = server.requests().at(0);
  EXPECT_EQ(seen.target, "/a/b?c=1");
  EXPECT_EQ(seen.body, "sent");
  // Removes headers that depend on the HTTP client, leaving those the handler decides on.
  for (const char* name : {"Host", "Accept", "Content-Length"}) common::remove_header(seen.headers, name);
  // The page's own user-agent and authorization are replaced, whatever their letter case; repeated
  // and empty headers pass through.
  EXPECT_THAT(seen.headers, ElementsAre(Pair("Origin", kUi), Pair("X", "1"), Pair("X", ""),
                                        Pair("User-Agent", "Pellum Desktop Client"),
                                        Pair("Authorization", "Bearer web-token")));
}

TEST_F(Schemes, ServerSchemeServesOnlyOurOwnPages) {
  // An Origin or Referer header outranks the webview's origin, so "null" is refused even inside
  // our own window. The webview's origin alone suffices for GET and HEAD but not for POST. The
  // lookalike rows fail if origins are compared by prefix or substring.
  const struct {
    std::string method;
    common::Headers headers;
    std::string webview_origin;
    bool allowed;
  } cases[] = {
      {"POST", {{"Origin", "server://localhost"}}, "", true},
      {"GET", {{"Referer", kUi + "/main/store"}}, "", true},
      {"HEAD", {}, kUi, true},
      {"POST", {}, kUi, false},
      {"GET", {}, "", false},
      {"GET", {}, "https://evil.example", false},
      {"GET", {{"Origin", "null"}}, kUi, false},
      {"GET", {{"Origin", kUi + ".evil.example"}}, kUi, false},
      {"GET", {{"Referer", "https://evil.example/server://"}}, kUi, false},
  };
  for (const auto& c : cases) {
    server.forget_requests();
    const std::string answer = ask({c.method, "server://localhost/", c.headers, "", c.webview_origin});
    EXPECT_EQ(answer != "403 [] ", c.allowed) << answer;
    // A refusal must come before forwarding, so the server sees nothing of it.
    EXPECT_EQ(server.requests().size(), c.allowed ? 1u : 0u);
  }
}

TEST_F(Schemes, ObjectsServeOnlyOurOwnPages) {
  server.api("GET", "object/a", image("a"));
  const struct {
    common::Headers headers;
    std::string webview_origin;
    bool allowed;
  } cases[] = {
      {{}, kUi, true},
      {{{"Origin", "server://localhost"}}, "", true},
      {{{"Referer", kUi + "/main/library"}}, "", true},
      {{}, "", false},
      {{}, "https://evil.example", false},
      {{{"Origin", "https://evil.example"}}, kUi, false},
      {{{"Referer", "http://127.0.0.1:1/foreign"}}, kUi, false},
      {{{"Origin", "null"}}, kUi, false},
  };
  for (const auto& c : cases) {
    server.forget_requests();
    const std::string answer = ask({"GET", "object://localhost/a", c.headers, "", c.webview_origin});
    EXPECT_EQ(answer, c.allowed ? "200 [Content-Type=image/png] a" : "403 [] ") << c.webview_origin;
    EXPECT_EQ(server.requests().size(), c.allowed ? 1u : 0u);
    // Expires the cached object, since the next permitted row would otherwise be answered from the
    // cache and its request count would be 0.
    if (c.allowed) clock.advance(std::chrono::hours(25));
  }
}

TEST_F(Schemes, ServerSchemeFailuresAreBareStatuses) {
  server.on("GET", "/store", Reply{.body = "abc", .fault = {.after_body_bytes = 1, .drop = true}});
  EXPECT_EQ(store(), "500 [] ");
  use_server(unreachable.url());
  EXPECT_EQ(store(), "400 [] ");
  // The failed forward also counts as news about the server, so this scheme feeds the connectivity
  // state.
  EXPECT_EQ(connectivity::known(), connectivity::Reachability::Unreachable);

  // The server is still unreachable here, so 401 in place of 400 shows that the token is checked
  // before connecting. A token with a line break is treated like a missing one.
  borrow_data_mut()->auth->web_token = "a\r\nb";
  EXPECT_EQ(store(), "401 [] ");
  borrow_data_mut()->auth->web_token.reset();
  EXPECT_EQ(store(), "401 [] ");
  borrow_data_mut()->auth.reset();
  log.clear();
  EXPECT_EQ(store(), "401 [] ");
  EXPECT_THAT(
      log.lines("remote::server_proto"),
      ElementsAre("error: Could not find auth in database", "warning: server proto error: 401 Unauthorized"));
}

}  // namespace
}  // namespace remote
