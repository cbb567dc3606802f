#include "src/connectivity.h"

#include "common/json_writer.h"
#include "remote/connectivity.h"
#include "remote/requests.h"
#include "src/commands/server.h"
#include "testing/client_test.h"

namespace pellum_app_lib::connectivity {
namespace {

using namespace testing;
using client::app_state::AppStatus;
using client::app_state::User;
using common::Async;
using common::block_on;
using database::interface::borrow_data_mut;

class Connectivity : public fakes::ClientTest {
 protected:
  Connectivity() {
    server.serve_sign_in();
    follow(app.handle);
  }

  // Whether the request got an answer, once the change that it made, if any, has been handled.
  static bool answered(const std::string& url) {
    const bool got = block_on(remote::requests::send(remote::http::Request::get(url))).has_value();
    EXPECT_TRUE(fakes::eventually([] { return remote::connectivity::pending() == 0; }));
    return got;
  }

  std::vector<std::string> statuses() const {
    std::vector<std::string> sent;
    for (const std::string& event : app.ui->events("update_state")) {
      sent.push_back(event.substr(0, event.find(',')));
    }
    return sent;
  }

  std::size_t user_fetches() const { return server.requests("/api/v1/client/user").size(); }
};

TEST_F(Connectivity, EachChangeIsOneUpdateAndAnAnswerWhileOnlineTakesNoLock) {
  // Answers while SignedIn change nothing; once the server is known to answer they do not even lock the
  // state.
  EXPECT_TRUE(answered(server.url()));
  {
    const auto busy = app.state().lock();
    EXPECT_TRUE(answered(server.url()));
  }
  EXPECT_THAT(app.ui->events(), IsEmpty());

  use_server(unreachable.url());
  std::vector<Async<>> failing;
  for (int i = 0; i < 8; ++i) {
    failing.push_back([](std::string url) -> Async<> {
      auto sending = remote::requests::send(remote::http::Request::get(url));
      static_cast<void>(co_await std::move(sending));
    }(unreachable.url()));
  }
  block_on(common::run_together(std::move(failing), 8));
  EXPECT_FALSE(answered(unreachable.url()));
  EXPECT_THAT(
      app.ui->events(),
      ElementsAre(
          R"(update_state {"status":"Offline","user":{"id":"u1","username":"ann","admin":true,"displayName":"Ann","profilePictureObjectId":""},"umuState":"NotNeeded"})"));

  // Another host that answers is not the server coming back.
  fakes::HttpServer elsewhere;
  EXPECT_TRUE(answered(elsewhere.url()));
  EXPECT_EQ(app.state().lock()->status(), AppStatus::Offline);
  EXPECT_EQ(user_fetches(), 0u);
}

struct ComingBack {
  AppStatus before;
  std::optional<User> user;
  bool credentials;
  std::optional<fakes::Reply> user_answer;
  AppStatus after;
  std::optional<User> user_after;

  friend void PrintTo(const ComingBack& c, std::ostream* out) {
    *out << common::json::write(c.before) << (c.credentials ? " with credentials" : "");
  }
};

class ComingBackOnline : public Connectivity, public WithParamInterface<ComingBack> {};

// Without credentials the earlier status is known; with them, only the server can say whether they hold.
INSTANTIATE_TEST_SUITE_P(
    Connectivity, ComingBackOnline,
    Values(ComingBack{AppStatus::SignedOut, {}, false, {}, AppStatus::SignedOut, {}},
           ComingBack{AppStatus::NotConfigured, {}, false, {}, AppStatus::NotConfigured, {}},
           ComingBack{AppStatus::SignedIn, fakes::kUser, true, {}, AppStatus::SignedIn, fakes::kUser},
           ComingBack{AppStatus::SignedInNeedsReauth, {}, true, {}, AppStatus::SignedIn, fakes::kUser},
           // The first start found the server away and had no user cached.
           ComingBack{AppStatus::Offline, {}, true, {}, AppStatus::SignedIn, fakes::kUser},
           ComingBack{AppStatus::Offline,
                      fakes::kUser,
                      true,
                      fakes::server_error(401, "Nonce expired"),
                      AppStatus::SignedInNeedsReauth,
                      {}}));

TEST_P(ComingBackOnline, TakesTheStatusThatTheServerOrTheEarlierStateGives) {
  const ComingBack& c = GetParam();
  if (!c.credentials) borrow_data_mut()->auth.reset();
  if (c.user_answer) server.api("GET", "user", *c.user_answer);
  app.state().lock()->replace(c.before, c.user);
  const std::string url = server.url();
  use_server(unreachable.url());
  EXPECT_FALSE(answered(unreachable.url()));
  use_server(url);
  EXPECT_TRUE(answered(url));
  EXPECT_TRUE(answered(url));
  EXPECT_EQ(app.state().lock()->status(), c.after);
  EXPECT_EQ(app.state().lock()->user(), c.user_after);
  EXPECT_EQ(app.ui->events().size(), 2u);
  EXPECT_EQ(user_fetches(), c.credentials ? 1u : 0u);
}

TEST_F(Connectivity, AComebackWaitsForABusyStateAndAFailureMeanwhileHasTheLastWord) {
  use_server(unreachable.url());
  EXPECT_FALSE(answered(unreachable.url()));
  use_server(server.url());
  {
    const auto busy = app.state().lock();
    EXPECT_TRUE(block_on(remote::requests::send(remote::http::Request::get(server.url()))));
    EXPECT_EQ(remote::connectivity::pending(), 1u);
  }
  EXPECT_TRUE(fakes::eventually([&] { return app.state().lock()->status() == AppStatus::SignedIn; }));

  // The server goes away while the user fetch of its comeback waits for an answer.
  const auto gate = std::make_shared<fakes::Gate>();
  server.api("GET", "user", fakes::Reply{.fault = {.gate = gate}});
  use_server(unreachable.url());
  EXPECT_FALSE(answered(unreachable.url()));
  use_server(server.url());
  static_cast<void>(block_on(remote::requests::send(remote::http::Request::get(server.url()))));
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }));
  use_server(unreachable.url());
  EXPECT_FALSE(block_on(remote::requests::send(remote::http::Request::get(unreachable.url()))));
  gate->open();
  EXPECT_TRUE(fakes::eventually([] { return remote::connectivity::pending() == 0; }));
  EXPECT_EQ(app.state().lock()->status(), AppStatus::Offline);
  EXPECT_EQ(statuses().back(), R"(update_state {"status":"Offline")");
}

// A dropped answer or a time-out is no change of reachability, so only the comeback itself can ask again.
TEST_F(Connectivity, AComebackWhoseUserFetchFailsIsTriedAgainByTheNextAnswer) {
  const std::string url = server.url();
  use_server(unreachable.url());
  EXPECT_FALSE(answered(unreachable.url()));
  use_server(url);
  server.api("GET", "user", fakes::Reply{.fault = {.drop = true}});
  EXPECT_TRUE(answered(url));
  EXPECT_EQ(app.state().lock()->status(), AppStatus::Offline);
  // curl asks once more itself when a reused connection gives nothing.
  const std::size_t dropped = user_fetches();
  EXPECT_GE(dropped, 1u);

  server.serve_sign_in();
  EXPECT_TRUE(answered(url));
  EXPECT_EQ(app.state().lock()->status(), AppStatus::SignedIn);
  EXPECT_EQ(user_fetches(), dropped + 1);
}

TEST_F(Connectivity, AStatusSetByOtherMeansIsCorrectedByTheNextOutcome) {
  use_server(unreachable.url());
  EXPECT_FALSE(answered(unreachable.url()));
  // Signed out while offline: the next failure is news again.
  EXPECT_EQ(pellum_app_lib::commands::sign_out(app.handle).value(), "null");
  EXPECT_FALSE(answered(unreachable.url()));
  EXPECT_EQ(app.state().lock()->status(), AppStatus::Offline);
  EXPECT_THAT(statuses(),
              ElementsAre(R"(update_state {"status":"Offline")", R"(update_state {"status":"Offline")"));
}

}  // namespace
}  // namespace pellum_app_lib::connectivity
