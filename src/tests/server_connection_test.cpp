/*
 * Calls the server commands directly and compares their results as text: choosing the remote,
 * retrying, asking whether it is online, and signing out. The fixture points the edition at the
 * test server. A case writes the base URL and credentials to the shared database and the status to
 * the app state, runs a command and reads both back. These stores outlive a case, so the loops set
 * them again before the next call.
 */
#include <cstdlib>

#include "edition/contacts_credential.h"
#include "remote/cache.h"
#include "src/commands/online.h"
#include "src/commands/server.h"
#include "src/connectivity.h"
#include "src/tests/sign_in_test.h"
#include "testing/memory_credential_store.h"

namespace pellum_app_lib::commands {
namespace {

using namespace testing;
using client::app_state::AppStatus;
using common::block_on;
using database::interface::borrow_data;
using database::interface::borrow_data_mut;
using fakes::server_error;
using ServerReply = fakes::Reply;

class ServerConnection : public SignInTest {
 protected:
  // The edition's server, written without the final "/".
  ServerConnection() : edition(server.url().substr(0, server.url().size() - 1)) {
    // use_remote takes no URL, so the environment is how a test chooses the server. The value has
    // no final slash, while the tests expect the stored base URL to have one.
    setenv("EDITION_SERVER_URL", edition.c_str(), 1);
    edition::contacts::inject_credential_store(store);
    connectivity::follow(app.handle);
  }

  // Polls, because the status may change after a command has replied. The state is locked anew for
  // each look and released in between, so the waiting does not block the change.
  [[nodiscard]] bool status_becomes(AppStatus status) const {
    return fakes::eventually([&] { return app.state().lock()->status() == status; });
  }

  std::string connect() const { return shown(block_on(use_remote(app.handle))); }
  std::string online() const { return shown(block_on(check_online(app.handle))); }
  std::string out() const { return shown(sign_out(app.handle)); }

  // Puts a session in place without a handshake. Credentials are stored whatever the status is, so
  // even a SignedOut case starts with some to remove.
  void sign_in_as(AppStatus status, std::optional<client::app_state::User> user) const {
    borrow_data_mut()->auth = server.credentials();
    app.state().lock()->replace(status, std::move(user));
  }

  const std::string edition;
  const std::shared_ptr<fakes::MemoryCredentialStore> store =
      std::make_shared<fakes::MemoryCredentialStore>();
};

TEST_F(ServerConnection, UseRemoteTakesOnlyAPellumServer) {
  const ServerReply pellum{200, R"({"appName":"Pellum","version":"1"})"};
  struct Case {
    ServerReply answer;
    std::string reply;
  };
  // A success code is not what decides: a 500 and a JSON array are taken, while a 302 and a 999
  // are refused even with the right name. The name is compared with its case, so "pellum" fails.
  const Case cases[] = {
      {ServerReply{500, R"({"appName":"Pellum"})"}, "null"},
      {ServerReply{302, R"({"appName":"Pellum"})"},
       "error: server returned an invalid response: 302, Invalid response from server."},
      {ServerReply{999, R"({"appName":"Pellum"})"},
       "error: server returned an invalid response: 999, Invalid response from server."},
      {ServerReply{200, R"(["Pellum"])"}, "null"},
      {ServerReply{200, R"({"appName":"pellum"})"}, "error: invalid pellum endpoint"},
      {ServerReply{200, "<html></html>"},
       "error: error decoding response body: expected value at line 1 column 1"},
      {ServerReply{.fault = {.drop = true}},
       "error: error sending request for url (" + server.url() + "api/v1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // This URL differs from the server's, so a taken server shows as a new URL, dropped
    // credentials and SignedOut. A refused one must leave the three values as they were.
    borrow_data_mut()->base_url = "elsewhere";
    sign_in_as(AppStatus::SignedInNeedsReauth, fakes::kUser);
    server.on("GET", "/api/v1", c.answer);
    EXPECT_THAT(connect(), StartsWith(c.reply));
    const bool taken = c.reply == "null";
    EXPECT_EQ(borrow_data()->base_url, taken ? server.url() : "elsewhere");
    EXPECT_EQ(borrow_data()->auth.has_value(), !taken);
    EXPECT_EQ(app.state().lock()->status(), taken ? AppStatus::SignedOut : AppStatus::SignedInNeedsReauth);
  }
  EXPECT_THAT(log.lines("pellum_app_lib::remote"),
              Contains("warning: default endpoint wasn't identified as Pellum"));
  // The first request went out without credentials, although the database held some at that
  // moment.
  EXPECT_EQ(server.requests("/api/v1").at(0).header("Authorization"), "");
}

TEST_F(ServerConnection, UseRemoteKeepsTheCredentialsOfTheSameServerOnly) {
  struct Case {
    std::string stored;
    bool kept;
  };
  // The final slash makes no difference, so both spellings of the server keep the credentials.
  // Beyond that the whole URL counts: "prefix/" on the same host is another server and loses them.
  const Case cases[] = {{edition, true},
                        {server.url(), true},
                        {"", false},
                        {unreachable.url(), false},
                        {server.url() + "prefix/", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    borrow_data_mut()->base_url = c.stored;
    sign_in_as(AppStatus::SignedIn, fakes::kUser);
    EXPECT_EQ(connect(), "null");
    EXPECT_EQ(borrow_data()->base_url, server.url());
    EXPECT_EQ(borrow_data()->auth.has_value(), c.kept);
    // Status and user are reset even where the credentials are kept; a later user fetch has to
    // restore them.
    EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedOut);
    EXPECT_EQ(app.state().lock()->user(), std::nullopt);
  }
  // The reset sends no event, unlike sign_out, which reports auth/signedout.
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(ServerConnection, RetryConnectSetsTheStatusOfTheUserFetch) {
  EXPECT_EQ(shown(block_on(retry_connect(app.handle))), "null");
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedOut);
  // Starts with no user, so the one found afterwards must have been supplied by the retry.
  sign_in_as(AppStatus::ServerUnavailable, std::nullopt);
  EXPECT_EQ(shown(block_on(retry_connect(app.handle))), "null");
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
  EXPECT_EQ(app.state().lock()->user(), fakes::kUser);
  // The retry replies null for a dead server too. The failure shows only as the status Offline,
  // and the user stays known.
  borrow_data_mut()->base_url = unreachable.url();
  EXPECT_EQ(shown(block_on(retry_connect(app.handle))), "null");
  EXPECT_EQ(app.state().lock()->status(), AppStatus::Offline);
  EXPECT_EQ(app.state().lock()->user(), fakes::kUser);
}

TEST_F(ServerConnection, CheckOnlineIsTrueForAnyAnswer) {
  sign_in_as(AppStatus::SignedIn, fakes::kUser);
  // Even a 401 proves that the server can be reached, so the answer is true.
  server.on("GET", "/api/v1/", server_error(401, "Invalid token"));
  EXPECT_EQ(online(), "true");
  const fakes::Request asked = server.requests("/api/v1/").at(0);
  EXPECT_EQ(asked.target, "/api/v1/?");
  EXPECT_TRUE(server.accepts(asked.header("Authorization")));

  borrow_data_mut()->base_url = unreachable.url();
  EXPECT_EQ(online(), "false");
  // The status follows the result of the check: Offline after the failed one and SignedIn again
  // after the next good one, with no retry_connect in between.
  EXPECT_TRUE(status_becomes(AppStatus::Offline));
  borrow_data_mut()->base_url = server.url();
  EXPECT_EQ(online(), "true");
  EXPECT_TRUE(status_becomes(AppStatus::SignedIn));

  // Nothing to ask without a server or credentials.
  borrow_data_mut()->base_url = "";
  EXPECT_EQ(online(), "error: relative URL without a base");
  borrow_data_mut()->base_url = server.url();
  // The base URL was put back first, so the missing credentials are the only cause left for this
  // error. Both missing values give an error, not "false".
  borrow_data_mut()->auth.reset();
  EXPECT_THAT(online(), EndsWith("Authorisation not initialised"));
}

TEST_F(ServerConnection, SignOutRemovesTheContactsTokenOfTheLastKnownAccount) {
  const std::string service(edition::contacts::kContactsService);
  // Written once for the whole loop. The second case still needs it after the first sign-out, so
  // signing out must leave the cached user in place.
  ASSERT_TRUE(remote::cache::cache_object("user", fakes::kUser));
  struct Case {
    AppStatus status;
    std::optional<client::app_state::User> user;
    bool cached_user;
    bool removed;
  };
  // The account comes from the app state or else from the cache. The second case has no user in
  // the state and finds u1 in the cache; the third has no cache file and takes u1 from the state.
  // The last has neither, so no token can be chosen and u1 stays. The cases without a cached user
  // come last because the loop does not write the file again.
  const Case cases[] = {
      {AppStatus::SignedIn, fakes::kUser, true, true},
      {AppStatus::SignedInNeedsReauth, std::nullopt, true, true},
      {AppStatus::Offline, fakes::kUser, false, true},
      {AppStatus::SignedOut, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status));
    if (!c.cached_user) static_cast<void>(remote::cache::remove_cache_file("user"));
    store->put(service, "u1", "token");
    // A second account under the same service shows that just the known account's entry goes, not
    // the service's whole set.
    store->put(service, "u2", "other");
    sign_in_as(c.status, c.user);
    app.ui->clear();
    EXPECT_EQ(out(), "null");
    EXPECT_EQ(store->entries().contains({service, "u1"}), !c.removed);
    EXPECT_TRUE(store->entries().contains({service, "u2"}));
    EXPECT_FALSE(borrow_data()->auth);
    EXPECT_EQ(borrow_data()->base_url, server.url());
    EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedOut);
    EXPECT_EQ(app.state().lock()->user(), std::nullopt);
    EXPECT_THAT(app.ui->events(), ElementsAre("auth/signedout null"));
  }

  // A second time, and with a store that refuses: still signed out.
  store->refuse_remove = true;
  // The refused removal does not reach the caller: the reply is null and the credentials go, while
  // the u1 entry stays in the store. The second sign-out has no credentials left to drop, yet it
  // succeeds and sends its event again.
  sign_in_as(AppStatus::SignedIn, fakes::kUser);
  app.ui->clear();
  EXPECT_EQ(out(), "null");
  EXPECT_EQ(out(), "null");
  EXPECT_TRUE(store->entries().contains({service, "u1"}));
  EXPECT_FALSE(borrow_data()->auth);
  EXPECT_THAT(app.ui->events(), ElementsAre("auth/signedout null", "auth/signedout null"));
}

}  // namespace
}  // namespace pellum_app_lib::commands
