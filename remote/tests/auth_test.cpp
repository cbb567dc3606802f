#include "remote/auth.h"

#include <future>

#include "common/json_writer.h"
#include "platform/host.h"
#include "remote/cache.h"
#include "testing/client_test.h"

namespace remote::auth {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using common::block_on;
using database::interface::borrow_data_mut;
using fakes::kUser;
using fakes::outcome_of;
using fakes::Reply;
using fakes::server_error;
using enum AppStatus;
using E = RemoteAccessError;

class Auth : public fakes::ClientTest {
 protected:
  fakes::ManualClock& clock = fakes::ManualClock::install();
  const std::string user_json = common::json::write(kUser);
};

TEST_F(Auth, HeaderCarriesTheClientIdAndATenSecondToken) {
  const auto claims = [](const std::string& key) {
    const std::string header = generate_authorization_header().value();
    EXPECT_THAT(header, StartsWith("JWT client 1 eyJ0eXAiOiJKV1QiLCJhbGciOiJFUzM4NCJ9."));
    return fakes::verified_jwt_claims(header.substr(13), key);
  };
  EXPECT_EQ(claims(server.credentials().private_key), R"({"exp":1800000010,"nbf":1800000000})");
  clock.advance(1500ms);
  EXPECT_EQ(claims(server.credentials().private_key), R"({"exp":1800000011,"nbf":1800000001})");

  const std::string new_key = fakes::make_private_key("P-384");
  borrow_data_mut()->auth->private_key = new_key;
  EXPECT_EQ(claims(server.credentials().private_key), "");
  EXPECT_NE(claims(new_key), "");
}

// A download asks for a header once per chunk; signing each would cost more than the chunk's bytes.
TEST_F(Auth, HeaderIsSignedOncePerSecondForTheSameCredentials) {
  const std::string first = generate_authorization_header().value();
  clock.advance(999ms);
  EXPECT_EQ(generate_authorization_header(), first);
  clock.advance(1ms);
  EXPECT_NE(generate_authorization_header(), first);

  // Other credentials within the same second are signed anew.
  borrow_data_mut()->auth->client_id = "2";
  EXPECT_THAT(generate_authorization_header().value(), StartsWith("JWT 2 "));
  const std::string new_key = fakes::make_private_key("P-384");
  borrow_data_mut()->auth->private_key = new_key;
  EXPECT_EQ(fakes::verified_jwt_claims(generate_authorization_header().value().substr(6), new_key),
            R"({"exp":1800000011,"nbf":1800000001})");
}

TEST_F(Auth, UnusableCredentialsAreAnErrorAndNothingIsSent) {
  for (const std::string& key : {std::string("not PEM"), fakes::make_private_key("P-256")}) {
    borrow_data_mut()->auth->private_key = key;
    EXPECT_THAT(outcome_of(generate_authorization_header()),
                HasSubstr("private key is not a usable P-384 key"));
    EXPECT_THAT(block_on(fetch_user()), Pair(SignedInNeedsReauth, Eq(std::nullopt)));
  }
  borrow_data_mut()->auth.reset();
  EXPECT_THAT(outcome_of(generate_authorization_header()), EndsWith("Authorisation not initialised"));
  EXPECT_THAT(block_on(fetch_user()), Pair(SignedOut, Eq(std::nullopt)));
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(Auth, AnyAnswerButAValidUserNeedsANewSignIn) {
  for (const Reply& reply : {server_error(401, "Nonce expired"), Reply{500, "<html>"}, Reply{201, user_json},
                             Reply{200, fakes::replaced(user_json, "true", "\"yes\"")},
                             Reply{.body = user_json, .fault = {.after_body_bytes = 5, .drop = true}}}) {
    server.api("GET", "user", reply);
    EXPECT_THAT(block_on(fetch_user()), Pair(SignedInNeedsReauth, Eq(std::nullopt)));
  }
  EXPECT_FALSE(cache::get_cached_object<User>("user"));
  EXPECT_THAT(
      log.lines("remote::auth"),
      ElementsAre(
          R"(warning: PellumServerError { status_code: 401, status_message: "Error", message: "Nonce expired" })"));
  use_server("");
  EXPECT_EQ(block_on(fetch_user()).first, SignedInNeedsReauth);
}

TEST_F(Auth, FetchedUserIsRememberedForWhenTheServerIsAway) {
  use_server(unreachable.url());
  EXPECT_THAT(block_on(fetch_user()), Pair(Offline, Eq(std::nullopt)));

  use_server(server.url());
  server.api("GET", "user", Reply{200, user_json});
  EXPECT_THAT(block_on(fetch_user()), Pair(SignedIn, kUser));
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/client/user?");

  server.on("GET", "/api/v1/client/user", Reply{.fault = {.gate = std::make_shared<fakes::Gate>()}});
  auto pending = std::async([] { return block_on(fetch_user()); });
  ASSERT_TRUE(clock.await_sleeper(30s));
  clock.advance(30s);
  EXPECT_THAT(pending.get(), Pair(Offline, kUser));
}

TEST_F(Auth, UserIsSignedInEvenWhenTheCacheCannotBeWritten) {
  std::filesystem::remove(data_root / "cache");
  server.api("GET", "user", Reply{200, user_json});
  EXPECT_THAT(block_on(fetch_user()), Pair(SignedIn, kUser));
  EXPECT_THAT(log.lines("remote::auth"),
              ElementsAre(StartsWith("warning: Could not cache user object with error Cache Error: ")));
}

TEST_F(Auth, InitiateAnnouncesTheClientAndAcceptsOnly200) {
  const std::string path = "/api/v1/client/auth/initiate";
  use_server(server.url() + "prefix/");
  server.on("POST", path, Reply{200, "/authorize/1"});
  EXPECT_EQ(initiate_auth("code"), "/authorize/1");
  const fakes::Request request = server.requests().at(0);
  EXPECT_EQ(request.target, path);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "");
  EXPECT_EQ(request.body,
            R"({"name":")" + platform::host_name() +
                R"x( (Desktop)","platform":"linux",)x"
                R"("capabilities":{"cloudSaves":{},"peerAPI":{},"trackPlaytime":{}},"mode":"code"})");

  server.on("POST", path, server_error(201, "no"));
  EXPECT_EQ(outcome_of(initiate_auth("code")), "failed to complete handshake: no");
  server.on("POST", path, Reply{400, R"({"statusCode":400,"statusMessage":""})"});
  EXPECT_THAT(outcome_of(initiate_auth("code")),
              StartsWith("error decoding response body: missing field `message`"));
  use_server(unreachable.url());
  EXPECT_THAT(outcome_of(initiate_auth("code")), StartsWith("error sending request for url"));
}

TEST(RemoteAccessErrorText, FormatsItsPayloads) {
  const http::Error refused = http::Error::sending(http::Error::Kind::Connect, "u", "refused");
  EXPECT_THAT(E::from_middleware(refused).to_string(),
              StartsWith("Failed to connect to Pellum server. Check"));
  EXPECT_EQ(E::from_http_error(refused).to_string(), "error sending request for url (u): refused");
  EXPECT_EQ(E::from_middleware({http::Error::Kind::Request, "broken"}).to_string(), "broken: Unknown error");
  EXPECT_EQ(E(E::InvalidResponse{{400, "Bad Request", "Invalid token"}}).to_string(),
            "server returned an invalid response: 400, Invalid token");

  const E manifest = E::ManifestDownloadFailed{503, "busy"};
  EXPECT_EQ(manifest.to_string(), "failed to download game manifest: 503 Service Unavailable busy");
  EXPECT_EQ(manifest.debug(), R"(ManifestDownloadFailed(503, "busy"))");
  EXPECT_EQ(E(E::GameNotFound{"a\"b"}).debug(), R"(GameNotFound("a\"b"))");
  EXPECT_EQ(E(E::NoDepots{}).debug(), "NoDepots");
}

}  // namespace
}  // namespace remote::auth
