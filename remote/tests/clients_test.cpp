#include <future>

#include "common/json_writer.h"
#include "remote/requests.h"
#include "remote/utils.h"
#include "testing/client_test.h"

namespace remote::utils {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using client::app_state::AppStatus;
using common::Async;
using common::block_on;
using fakes::HttpServer;
using fakes::put_file;
using fakes::Reply;
using Kind = http::Error::Kind;

Async<http::Result<std::string>> fetch(http::Request request) {
  auto sending = ASYNC_CLIENT->send(std::move(request));
  CO_TRY(http::Response response, co_await std::move(sending));
  co_return co_await response.text();
}

http::Result<std::string> get(const std::string& url) { return block_on(fetch(http::Request::get(url))); }

Async<http::Result<std::vector<std::string>>> listen_to(std::string url) {
  auto connecting = WEBSOCKET_CLIENT->connect(Url::parse(url).value(), {{"Authorization", "code"}});
  CO_TRY(const auto socket, co_await std::move(connecting));
  for (std::vector<std::string> messages;;) {
    CO_TRY(const auto message, co_await socket->read());
    if (!message) co_return messages;
    messages.push_back(message->data);
  }
}

class Clients : public fakes::ClientTest {
 protected:
  Clients() { put_file(data_root / "certificates" / "ca.pem", ca.certificate()); }

  const fakes::TestCa ca;
};

TEST_F(Clients, AllThreeTrustTheExtraRootsAndIntroduceThemselves) {
  HttpServer tls(ca.issue());
  tls.on("GET", "/", Reply{200, "hello"});
  tls.on("GET", "/ws", Reply{.websocket_messages = {{"one", "two"}}});
  const std::string url = tls.url("localhost");

  EXPECT_EQ(get(url), "hello");
  EXPECT_EQ(get(url), "hello");
  EXPECT_EQ(SYNC_CLIENT->send(http::Request::get(url)).value().body, "hello");
  EXPECT_THAT(block_on(listen_to(url + "ws")).value(), ElementsAre("one", "two"));

  const auto seen = tls.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  for (const fakes::Request& request : seen) {
    EXPECT_EQ(request.header("User-Agent"), "Pellum Desktop Client");
    EXPECT_EQ(request.server_name, "localhost");
  }
  EXPECT_THAT(seen[0].offered_protocols, ElementsAre("h2", "http/1.1"));
  EXPECT_THAT(seen[2].offered_protocols, ElementsAre("h2", "http/1.1"));
  EXPECT_THAT(seen[3].offered_protocols, ElementsAre("http/1.1"));
  EXPECT_EQ(seen[3].header("Authorization"), "code");
}

TEST_F(Clients, NoneTalksToAServerThatCannotProveItsName) {
  for (const fakes::Identity& identity : {fakes::TestCa().issue(), ca.issue("DNS:elsewhere.example")}) {
    HttpServer impostor(identity);
    for (const std::string& url : {impostor.url("localhost"), impostor.url()}) {
      EXPECT_EQ(get(url).error().kind, Kind::Connect);
      EXPECT_EQ(SYNC_CLIENT->send(http::Request::get(url)).error().kind, Kind::Connect);
      EXPECT_EQ(block_on(listen_to(url)).error().kind, Kind::Connect);
    }
    EXPECT_THAT(impostor.requests(), IsEmpty());
  }
}

TEST_F(Clients, CertificateFilesAreTakenWholeOrNotAtAll) {
  const auto folder = data_root / "certificates";
  const std::string good = ca.certificate();
  put_file(folder / "bundle", "text\n" + good + ca.issue().key + good + good);
  put_file(folder / "key only", ca.issue().key);
  put_file(folder / "corrupt", good + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  put_file(folder / "sub" / "ignored.pem", good);

  EXPECT_EQ(load_extra_certificates().size(), 4u);
  EXPECT_THAT(log.lines("remote::utils"),
              UnorderedElementsAre(
                  "info: added 1 certificate(s) from ca.pem", "info: added 3 certificate(s) from bundle",
                  "info: added 0 certificate(s) from key only",
                  StartsWith("warning: Invalid certificate file " + (folder / "corrupt").native()),
                  StartsWith("warning: Failed to open file at " + (folder / "sub").native())));
  log.clear();
  std::filesystem::remove_all(folder);
  EXPECT_THAT(load_extra_certificates(), IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre(StartsWith("debug: not loading certificates due to error: ")));
}

TEST_F(Clients, BlockingClientGivesUpOnConnectingWaitingAndReading) {
  auto& clock = fakes::ManualClock::install();
  // The clock stands still, so only the connect time-out can end this one.
  const fakes::DeadPort silent(fakes::DeadPort::Silent);
  EXPECT_EQ(SYNC_CLIENT->send(http::Request::get(silent.url("https"))).error().kind, Kind::Connect);

  const auto gate = std::make_shared<fakes::Gate>();
  const auto send = [&] { return SYNC_CLIENT->send(http::Request::get(server.url())); };
  server.on("GET", "/", Reply{.fault = {.gate = gate}});
  auto pending = std::async(send);
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }) && clock.await_sleeper(30s));
  clock.advance(30s);
  EXPECT_THAT(fakes::outcome_of(pending.get()), EndsWith("operation timed out"));

  // The head takes 20 seconds; the body then has its own 30.
  server.on("GET", "/", Reply{.body = "abc", .fault = {.delay = 20s, .after_body_bytes = 1, .gate = gate}});
  pending = std::async(send);
  ASSERT_TRUE(clock.await_sleeper(20s) && clock.await_sleeper(30s));
  clock.advance(20s);
  ASSERT_TRUE(clock.await_sleeper(30s));
  clock.advance(30s);
  EXPECT_EQ(pending.get().value().body.error().kind, Kind::Decode);
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Clients, RedirectsAreFollowedWithoutHandingOutCredentialsOrReadingFiles) {
  HttpServer other;
  other.on("GET", "/", Reply{200, "caf\xe9", {{"Content-Type", "text/plain; charset=\"ISO-8859-1\""}}});
  server.on("GET", "/away", Reply{302, "ignored", {{"Location", other.url()}}});
  server.on("GET", "/file", Reply{302, "", {{"Location", "file:///etc/hostname"}}});

  EXPECT_EQ(block_on(fetch({"GET", server.url() + "away", {{"Authorization", "secret"}}})), "café");
  EXPECT_EQ(other.requests().at(0).header("Authorization"), "");
  EXPECT_FALSE(get(server.url() + "file"));
  EXPECT_FALSE(get("file:///etc/hostname"));
  EXPECT_EQ(block_on(fetch({"GET", server.url(), {{"A", "1\r\nB: 2"}}})).error().kind, Kind::Builder);

  http::Request stays = http::Request::get(server.url() + "away");
  stays.follow_redirects = false;
  EXPECT_EQ(block_on(fetch(stays)), "ignored");
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST_F(Clients, SlowReaderGetsEveryByteInBoundedPieces) {
  std::string body;
  for (int i = 0; body.size() < (9 << 20); ++i) body += std::to_string(i);
  server.on("GET", "/", Reply{200, body});
  server.on("GET", "/other", Reply{});

  auto response = block_on(ASYNC_CLIENT->send(http::Request::get(server.url()))).value();
  std::string received;
  for (std::span<char> piece; !(piece = block_on(response.read()).value()).empty();) {
    EXPECT_LE(piece.size(), 1u << 20);
    received.append(piece.data(), piece.size());
    // Gives the transfer time to fill up, and shows that a paused one holds up no other.
    ASSERT_TRUE(get(server.url() + "other"));
  }
  EXPECT_TRUE(received == body);
}

// A hostile or broken server must not fill the memory, the log or the UI.
TEST_F(Clients, AnswersAreBoundedAndErrorsQuoteOnlyTheStartOfWhatTheServerSent) {
  static const std::string longest(http::Response::kAnswerLimit, ' ');
  static const std::string longer = longest + ' ';
  server.on("GET", "/longest", Reply{.borrowed_body = longest});
  server.on("GET", "/longer", Reply{.borrowed_body = longer});
  EXPECT_EQ(get(server.url() + "longest").value().size(), longest.size());
  EXPECT_THAT(get(server.url() + "longer").error().to_string(),
              HasSubstr("the answer is longer than 64 MiB"));

  const std::string quote = std::string(299, 'x') + "\xC3\xA9" + std::string(100'000, 'y');
  for (const RemoteAccessError& error :
       {RemoteAccessError(RemoteAccessError::UnparseableResponse{quote}),
        RemoteAccessError(RemoteAccessError::ManifestDownloadFailed{500, quote}),
        RemoteAccessError(RemoteAccessError::InvalidResponse{{500, quote, quote}})}) {
    for (const std::string& text : {error.to_string(), error.debug()}) {
      EXPECT_LT(text.size(), 1000u) << error.debug().substr(0, 30);
      EXPECT_THAT(text, HasSubstr(std::string(299, 'x') + "... (100301 bytes in all)"));
    }
  }
}

class Connectivity : public fakes::ClientTest {
 protected:
  Connectivity() { server.serve_sign_in(); }
};

TEST_F(Connectivity, OnlyTheServersOwnOriginGoesOfflineAndComesBack) {
  const std::string rest =
      R"(","user":{"id":"u1","username":"ann","admin":true,"displayName":"Ann","profilePictureObjectId":""},"umuState":"NotNeeded"})";
  const std::string offline = R"(update_state {"status":"Offline)" + rest;
  HttpServer elsewhere;
  elsewhere.on("GET", "/", Reply{200, "elsewhere"});

  // A dead depot says nothing of the server.
  EXPECT_EQ(get(unreachable.url()).error().kind, Kind::Connect);
  use_server(unreachable.url() + "prefix/");
  get(unreachable.url());
  get(unreachable.url() + "api/v1?x");
  ASSERT_TRUE(ui_hears("update_state", 2));
  // Nor does another host that answers.
  EXPECT_EQ(get(elsewhere.url()), "elsewhere");
  use_server(server.url());
  EXPECT_EQ(get(server.url()), "no such route");
  ASSERT_TRUE(ui_hears("update_state", 3));
  EXPECT_THAT(app.ui->events(), ElementsAre(offline, offline, R"(update_state {"status":"SignedIn)" + rest));
}

struct ComingBack {
  AppStatus before;
  std::optional<client::app_state::User> user;
  bool credentials;
  std::optional<fakes::Reply> user_answer;
  AppStatus after;
  std::optional<client::app_state::User> user_after;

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
  if (!c.credentials) database::interface::borrow_data_mut()->auth.reset();
  if (c.user_answer) server.api("GET", "user", *c.user_answer);
  app.state().lock()->replace(c.before, c.user);
  block_on(mark_offline());
  block_on(mark_online("url"));
  block_on(mark_online("url"));
  EXPECT_EQ(app.state().lock()->status(), c.after);
  EXPECT_EQ(app.state().lock()->user(), c.user_after);
  EXPECT_EQ(app.ui->events().size(), 2u);
}

TEST_F(Connectivity, OtherOutcomesChangeNothing) {
  server.on("GET", "/", Reply{.fault = {.drop = true}});
  EXPECT_EQ(get(server.url()).error().kind, Kind::Request);
  {
    const auto busy = app.state().lock();
    block_on(mark_online("http://h/?"));
  }
  EXPECT_THAT(log.lines("remote::utils"), Contains("warning: failed to lock app state - http://h/?"));

  block_on(framework::APP_HANDLE->lock())->reset();
  block_on(mark_offline());
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

}  // namespace
}  // namespace remote::utils
