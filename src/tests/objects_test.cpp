/*
 * Checks how a path is turned into a server URL and how objects are fetched, by sending commands
 * through the app handle and comparing the text of each reply. The stored server address is the
 * shared state: use_server() changes it, and pointing it at an unreachable server is how a test
 * goes offline. Offline replies come from the cache, so a test must fetch online first to have
 * anything to find there.
 */
#include "src/commands/objects.h"

#include "src/lib.h"
#include "testing/client_test.h"
#include "testing/invoke.h"

namespace pellum_app_lib::commands {
namespace {

using namespace testing;
using database::interface::borrow_data_mut;

class Objects : public fakes::ClientTest {
 protected:
  Objects() : ClientTest(app_builder()) {}

  // The path goes through the JSON writer, so quotes or backslashes in it cannot break the
  // arguments. The doubled braces are fmt's escape for single ones: the path /x becomes
  // {"path":"/x"}.
  std::string reply(std::string command, const std::string& path) const {
    return fakes::invoke(app.handle, std::move(command),
                         fmt::format(R"({{"path":{}}})", common::json::write(path)));
  }
};

TEST_F(Objects, UrlsAreResolvedAgainstTheStoredBase) {
  // The server's URL ends in a slash, which is cut off here so that each case can append a base
  // path that starts with one.
  const std::string origin = server.url().substr(0, server.url().size() - 1);
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"/", "/admin", origin + "/admin"},         {"/", "admin", origin + "/admin"},
      {"/app/", "admin", origin + "/app/admin"},  {"/app/", "/admin", origin + "/admin"},
      {"/app/x", "admin", origin + "/app/admin"}, {"/", "https://other.example/x", "https://other.example/x"},
  };
  for (const auto& [base_path, path, url] : cases) {
    use_server(origin + base_path);
    EXPECT_EQ(reply("gen_pellum_url", path), common::json::write(url)) << base_path << " " << path;
  }
  use_server("");
  EXPECT_EQ(reply("gen_pellum_url", "/admin"), "error: relative URL without a base");
}

TEST_F(Objects, ObjectsComeWithCredentialsAndFromTheCacheWhenOffline) {
  server.api("GET", "object/a", {.body = "gone"});
  const std::string path = "/api/v1/client/object/a";
  // An object is returned as a JSON array of its bytes: 103, 111, 110, 101 is "gone".
  EXPECT_EQ(reply("fetch_pellum_object", path), "[103,111,110,101]");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.accepts(server.requests()[0].header("Authorization")));

  use_server(unreachable.url());
  EXPECT_EQ(reply("fetch_pellum_object", path), "[103,111,110,101]");
  // The cache is looked up by the exact path, so a trailing slash or a different case finds
  // nothing.
  EXPECT_THAT(reply("fetch_pellum_object", path + "/"), StartsWith("error: Cache Error: "));
  EXPECT_THAT(reply("fetch_pellum_object", "/API/v1/client/object/a"), StartsWith("error: Cache Error: "));
}

// An error page is neither the object nor kept in its place: offline, the last good copy is still there.
TEST_F(Objects, AFailedFetchIsAnErrorAndIsNotCached) {
  const std::string path = "/api/v1/client/object/a";
  server.api("GET", "object/a", {.body = "good"});
  ASSERT_EQ(reply("fetch_pellum_object", path), "[103,111,111,100]");

  const std::tuple<int, std::string, std::string> failures[] = {
      {404, "gone", "error: server returned an invalid response: 404, Invalid response from server."},
      {500, R"({"statusCode":500,"statusMessage":"Server Error","message":"broken"})",
       "error: server returned an invalid response: 500, broken"},
      {302, "elsewhere", "error: server returned an invalid response: 302, Invalid response from server."},
  };
  for (const auto& [status, body, error] : failures) {
    server.api("GET", "object/a", {.status = status, .body = body});
    EXPECT_EQ(reply("fetch_pellum_object", path), error) << status;
  }
  server.api("GET", "object/b", {.status = 404, .body = "gone"});
  EXPECT_THAT(reply("fetch_pellum_object", "/api/v1/client/object/b"), StartsWith("error: server returned"));

  // Three failed fetches of object/a came after the good one, so "good" here shows that none of
  // them replaced it. object/b has only ever failed and has no copy at all.
  use_server(unreachable.url());
  EXPECT_EQ(reply("fetch_pellum_object", path), "[103,111,111,100]");
  EXPECT_THAT(reply("fetch_pellum_object", "/api/v1/client/object/b"), StartsWith("error: Cache Error: "));
}

TEST_F(Objects, CredentialsGoToTheStoredServerOnly) {
  fakes::HttpServer other;
  other.on("GET", "/*", {.body = "x"});
  for (const std::string& path : {other.url() + "x", "//127.0.0.1:" + other.url().substr(17) + "x"}) {
    EXPECT_THAT(reply("fetch_pellum_object", path), StartsWith("error: the path leads away from the server"));
  }
  EXPECT_THAT(other.requests(), IsEmpty());

  borrow_data_mut()->auth.reset();
  EXPECT_EQ(reply("fetch_pellum_object", "/api/v1/client/object/a"),
            "error: could not build the request: Authorisation not initialised");
  // Both kinds of refusal come before anything is sent, so neither server has seen a request.
  EXPECT_THAT(server.requests(), IsEmpty());
}

}  // namespace
}  // namespace pellum_app_lib::commands
