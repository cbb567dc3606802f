/*
 * Checks the asynchronous, blocking and WebSocket clients against fake servers, and then the
 * tracking of whether the user's own server can be reached. Requests go through fetch, get and
 * listen_to, or straight to SYNC_CLIENT, and a test compares what came back with what the fake
 * server recorded, the log or the UI events. Tests that drive a manual clock install it before
 * their first request and wait for a sleeper before moving it. The connectivity tests plug in a
 * recording listener and wait until no change is pending before they read it.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "common/json_writer.h"
#include "remote/connectivity.h"
#include "remote/requests.h"
#include "remote/utils.h"
#include "testing/client_test.h"
#include "testing/stalls.h"

namespace remote::utils {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using common::Async;
using common::block_on;
using fakes::HttpServer;
using fakes::put_file;
using fakes::Reply;
using Kind = http::Error::Kind;

// Takes the request by value, so it lives in the coroutine frame across the awaits. A failed send
// leaves through CO_TRY with its error, and a failure while reading the body comes back from
// text().
Async<http::Result<std::string>> fetch(http::Request request) {
  const auto* client = co_await built_off_workers(ASYNC_CLIENT);
  auto sending = client->send(std::move(request));
  CO_TRY(http::Response response, co_await std::move(sending));
  co_return co_await response.text();
}

http::Result<std::string> get(const std::string& url) { return block_on(fetch(http::Request::get(url))); }

// Gathers messages until read() yields an empty value, which ends the conversation. An error from
// connecting or reading discards whatever was gathered. The URL must parse, as its value is taken
// unchecked.
Async<http::Result<std::vector<std::string>>> listen_to(std::string url) {
  const auto* client = co_await built_off_workers(WEBSOCKET_CLIENT);
  auto connecting = client->connect(Url::parse(url).value(), {{"Authorization", "code"}});
  CO_TRY(const auto socket, co_await std::move(connecting));
  for (std::vector<std::string> messages;;) {
    CO_TRY(const auto message, co_await socket->read());
    if (!message) co_return messages;
    messages.push_back(message->data);
  }
}

class Clients : public fakes::ClientTest {
 protected:
  // Members are initialised before this body runs, so the authority exists by the time its
  // certificate is written. Servers using ca.issue() are then trusted, provided the file is in
  // place before the clients load their roots.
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

  // Requests are recorded in order: 0 and 1 come from get, 2 from the blocking client and 3 from
  // the WebSocket. The first two must share a connection, which proves it was kept alive.
  const auto seen = tls.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  for (const fakes::Request& request : seen) {
    EXPECT_EQ(request.header("User-Agent"), "Pellum Desktop Client");
    EXPECT_EQ(request.server_name, "localhost");
  }
  EXPECT_THAT(seen[0].offered_protocols, ElementsAre("h2", "http/1.1"));
  EXPECT_THAT(seen[2].offered_protocols, ElementsAre("h2", "http/1.1"));
  // The WebSocket client must not offer h2, because its handshake is an HTTP/1.1 upgrade.
  EXPECT_THAT(seen[3].offered_protocols, ElementsAre("http/1.1"));
  EXPECT_EQ(seen[3].header("Authorization"), "code");
}

// For each of our connections to `port`: whether it closes on exec.
std::vector<bool> connections_closing_on_exec(std::uint16_t port) {
  std::vector<bool> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Files and the descriptor of this directory walk have no peer, so getpeername fails and they
    // are passed over. A server's accepted end does not match either, since its peer port is the
    // client's.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
      continue;
    }
    found.push_back((::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return found;
}

TEST_F(Clients, NoProgramWeStartInheritsAConnection) {
  HttpServer plain;
  plain.on("GET", "/", Reply{200, "hello"});
  plain.on("GET", "/ws", Reply{.websocket = [](fakes::WebSocketPeer& peer) -> Async<> {
             // Open until the client goes.
             auto receiving = peer.receive();
             static_cast<void>(co_await std::move(receiving));
           }});
  const Url url = Url::parse(plain.url()).value();

  // Both HTTP clients keep their connection for the next request.
  EXPECT_EQ(get(url.str()), "hello");
  EXPECT_EQ(SYNC_CLIENT->send(http::Request::get(url.str())).value().body, "hello");
  // The socket is kept in a variable so that the third connection is still open when the
  // descriptors are counted.
  const auto socket = block_on(WEBSOCKET_CLIENT->connect(url.join("ws").value(), {})).value();
  EXPECT_THAT(connections_closing_on_exec(url.port_or_default()), ElementsAre(true, true, true));
}

TEST_F(Clients, NoneTalksToAServerThatCannotProveItsName) {
  // The first identity comes from an authority that was never added to the roots; the second is
  // signed by the trusted one but names another host.
  for (const fakes::Identity& identity : {fakes::TestCa().issue(), ca.issue("DNS:elsewhere.example")}) {
    HttpServer impostor(identity);
    for (const std::string& url : {impostor.url("localhost"), impostor.url()}) {
      EXPECT_EQ(get(url).error().kind, Kind::Connect);
      EXPECT_EQ(SYNC_CLIENT->send(http::Request::get(url)).error().kind, Kind::Connect);
      EXPECT_EQ(block_on(listen_to(url)).error().kind, Kind::Connect);
    }
    // The handshake fails before a request is written, so the impostor sees no path and no header.
    EXPECT_THAT(impostor.requests(), IsEmpty());
  }
}

TEST_F(Clients, CertificateFilesAreTakenWholeOrNotAtAll) {
  const auto folder = data_root / "certificates";
  const std::string good = ca.certificate();
  // Surrounding text and a private key are skipped, and the same certificate counts each time it
  // occurs, so this file gives 3. With 1 from ca.pem the total is 4; the good certificate in
  // "corrupt" is lost with its broken neighbour.
  put_file(folder / "bundle", "text\n" + good + ca.issue().key + good + good);
  put_file(folder / "key only", ca.issue().key);
  put_file(folder / "corrupt", good + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  put_file(folder / "sub" / "ignored.pem", good);

  EXPECT_EQ(load_extra_certificates().size(), 4u);
  // Compared without order, because a directory listing promises none. The subfolder is reported
  // as a file that cannot be opened, not searched.
  EXPECT_THAT(log.lines("remote::utils"),
              UnorderedElementsAre(
                  "info: added 1 certificate(s) from ca.pem", "info: added 3 certificate(s) from bundle",
                  "info: added 0 certificate(s) from key only",
                  StartsWith("warning: Invalid certificate file " + (folder / "corrupt").native()),
                  StartsWith("warning: Failed to open file at " + (folder / "sub").native())));
  log.clear();
  // A folder that does not exist is an ordinary state: no certificates and just a debug line.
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
  // Both conditions must hold before the clock moves. Advancing before the client has registered
  // its 30-second wait would leave that wait counting from the later time, and pending.get() would
  // never return.
  ASSERT_TRUE(fakes::eventually([&] { return gate->arrivals() == 1; }) && clock.await_sleeper(30s));
  clock.advance(30s);
  EXPECT_THAT(fakes::outcome_of(pending.get()), EndsWith("operation timed out"));

  // The head takes 20 seconds; the body then has its own 30.
  server.on("GET", "/", Reply{.body = "abc", .fault = {.delay = 20s, .after_body_bytes = 1, .gate = gate}});
  pending = std::async(send);
  // Two waits start together: the server's 20-second delay and the client's 30-second limit.
  // Moving 20 seconds releases the head with 10 to spare, and the body must then register a fresh
  // 30 seconds before the clock moves again.
  ASSERT_TRUE(clock.await_sleeper(20s) && clock.await_sleeper(30s));
  clock.advance(20s);
  ASSERT_TRUE(clock.await_sleeper(30s));
  clock.advance(30s);
  // The response itself succeeded, since its head arrived; the time-out is held in the body's own
  // result.
  EXPECT_EQ(pending.get().value().body.error().kind, Kind::Decode);
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Clients, EveryExchangeEndsWhenTheServerHoldsItOpen) {
  const fakes::ShortLimits limits;
  for (const fakes::Stall& stall : fakes::stalling_answers(200, std::string(100, 'x'))) {
    server.on("GET", "/", stall.reply);
    for (const bool blocking : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      std::string outcome;
      if (blocking) {
        const auto answer = SYNC_CLIENT->send(http::Request::get(server.url()));
        // The blocking client reports the head and the body separately, so the time-out may sit in
        // either. The outcome is taken from the body once there is an answer.
        outcome = answer ? fakes::outcome_of(answer->body) : fakes::outcome_of(answer);
      } else {
        outcome = fakes::outcome_of(get(server.url()));
      }
      // The stall limit is a second and the whole exchange may take three.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << stall.shape;
      EXPECT_THAT(outcome, EndsWith(": operation timed out"))
          << stall.shape << (blocking ? ", blocking" : "");
    }
  }
  // A stalled server is no sign of being offline.
  EXPECT_THAT(app.ui->events(), IsEmpty());
}

TEST_F(Clients, WebSocketGivesUpOnAnUpgradeThatIsNeverAnswered) {
  auto& clock = fakes::ManualClock::install();
  const fakes::DeadPort silent(fakes::DeadPort::Silent);
  auto pending = std::async([&] { return block_on(listen_to(silent.url("ws"))); });
  ASSERT_TRUE(clock.await_sleeper(30s));
  clock.advance(30s);
  EXPECT_EQ(fakes::outcome_of(pending.get()),
            "error sending request for url (" + silent.url("ws") + "): operation timed out");
}

TEST_F(Clients, RetryAfterIsReadInSecondsOrAsADate) {
  fakes::ManualClock::install();
  using Wait = std::optional<std::chrono::seconds>;
  // The expected values put the manual clock at 08:00:00 GMT on 15 January 2027: 08:00:45 gives 45
  // seconds and the day before gives 0. A number too long to hold is capped instead of refused,
  // while signs, fractions and words give nothing.
  for (const auto& [value, wait] : std::vector<std::pair<std::string, Wait>>{
           {"20", 20s},
           {" 0 ", 0s},
           {"99999999999999999999999", 9223372036s},
           {"Fri, 15 Jan 2027 08:00:45 GMT", 45s},
           {"Thu, 14 Jan 2027 08:00:00 GMT", 0s},
           {"-5", std::nullopt},
           {"1.5", std::nullopt},
           {"soon", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(http::retry_after({{"Retry-After", value}}), wait) << value;
  }
  EXPECT_EQ(http::retry_after({}), std::nullopt);
}

TEST_F(Clients, RedirectsAreFollowedWithoutHandingOutCredentialsOrReadingFiles) {
  HttpServer other;
  // The byte E9 is é in the declared ISO-8859-1, so the text must come out as UTF-8. The quotes
  // around the charset name must be stripped for it to be recognised.
  other.on("GET", "/", Reply{200, "caf\xe9", {{"Content-Type", "text/plain; charset=\"ISO-8859-1\""}}});
  server.on("GET", "/away", Reply{302, "ignored", {{"Location", other.url()}}});
  server.on("GET", "/file", Reply{302, "", {{"Location", "file:///etc/hostname"}}});

  EXPECT_EQ(block_on(fetch({"GET", server.url() + "away", {{"Authorization", "secret"}}})), "café");
  // The redirect leads to another origin, so the Authorization header must be dropped on the way.
  EXPECT_EQ(other.requests().at(0).header("Authorization"), "");
  EXPECT_FALSE(get(server.url() + "file"));
  EXPECT_FALSE(get("file:///etc/hostname"));
  // A line break in a header value would start a second header, so the request is refused while it
  // is being built.
  EXPECT_EQ(block_on(fetch({"GET", server.url(), {{"A", "1\r\nB: 2"}}})).error().kind, Kind::Builder);

  http::Request stays = http::Request::get(server.url() + "away");
  // With following switched off, the body of the 302 itself is the answer, and the other server's
  // count stays at 1.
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
  // An empty piece marks the end of the body; a failed read would surface through value().
  for (std::span<char> piece; !(piece = block_on(response.read()).value()).empty();) {
    EXPECT_LE(piece.size(), 1u << 20);
    received.append(piece.data(), piece.size());
    // Gives the transfer time to fill up, and shows that a paused one holds up no other.
    ASSERT_TRUE(get(server.url() + "other"));
  }
  // A plain comparison keeps a failure from printing over nine megabytes twice.
  EXPECT_TRUE(received == body);
}

// A hostile or broken server must not fill the memory, the log or the UI.
TEST_F(Clients, AnswersAreBoundedAndErrorsQuoteOnlyTheStartOfWhatTheServerSent) {
  // Static storage keeps both strings alive after the test body returns, so a reply that merely
  // refers to them stays valid. The first is exactly at the limit and must pass; one more byte
  // must fail.
  static const std::string longest(http::Response::kAnswerLimit, ' ');
  static const std::string longer = longest + ' ';
  server.on("GET", "/longest", Reply{.borrowed_body = longest});
  server.on("GET", "/longer", Reply{.borrowed_body = longer});
  EXPECT_EQ(get(server.url() + "longest").value().size(), longest.size());
  EXPECT_THAT(get(server.url() + "longer").error().to_string(),
              HasSubstr("the answer is longer than 64 MiB"));

  // The two-byte é occupies bytes 299 and 300, counting from zero, so a cut after 300 bytes would
  // split it. The quote must stop at 299 instead, and the total is 299 + 2 + 100000 = 100301.
  const std::string quote = std::string(299, 'x') + "\xC3\xA9" + std::string(100'000, 'y');
  for (const RemoteAccessError& error :
       {RemoteAccessError(RemoteAccessError::UnparseableResponse{quote}),
        RemoteAccessError(RemoteAccessError::ManifestDownloadFailed{500, quote}),
        RemoteAccessError(RemoteAccessError::InvalidResponse{{500, quote, quote}})}) {
    for (const std::string& text : {error.to_string(), error.debug()}) {
      // A shortened quote with its note is 324 characters, so even an error that shows the text
      // twice, 648, stays below the bound.
      EXPECT_LT(text.size(), 1000u) << error.debug().substr(0, 30);
      EXPECT_THAT(text, HasSubstr(std::string(299, 'x') + "... (100301 bytes in all)"));
    }
  }
}

// Writes down what it is told, and can hold each delivery at a gate.
class RecordingListener final : public connectivity::Listener {
 public:
  Async<> server_unreachable() override { return told("unreachable"); }
  Async<> server_reachable() override { return told("reachable"); }

  // The copy is made while the lock is held, so the caller can inspect it as deliveries go on.
  std::vector<std::string> heard() const { return *heard_.lock(); }

  // Plain, unguarded pointer: change it just when no delivery is pending, since told() reads it.
  std::shared_ptr<fakes::Gate> gate;
  std::atomic<int> overlaps = 0;

 private:
  // Records the change before waiting at the gate, so a held delivery is already visible in
  // heard(). The inside_ count spans the wait, so a second delivery that starts meanwhile is
  // counted as an overlap.
  Async<> told(std::string what) {
    if (inside_++ > 0) ++overlaps;
    heard_.lock()->push_back(std::move(what));
    if (gate) co_await gate->pass();
    --inside_;
  }

  common::Guarded<std::vector<std::string>> heard_;
  std::atomic<int> inside_ = 0;
};

class Connectivity : public fakes::ClientTest {
 protected:
  Connectivity() { connectivity::set_listener(listener); }

  // Once every change has been handled.
  std::vector<std::string> heard() const {
    // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a
    // value.
    EXPECT_TRUE(fakes::eventually([] { return connectivity::pending() == 0; }));
    return listener->heard();
  }

  const std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(Connectivity, OnlyTheServersOwnOriginCountsAndEachChangeIsToldOnce) {
  HttpServer elsewhere;
  elsewhere.on("GET", "/", Reply{200, "elsewhere"});
  // A dead depot says nothing of the server, nor does another host that answers.
  EXPECT_EQ(get(unreachable.url()).error().kind, Kind::Connect);
  EXPECT_EQ(get(elsewhere.url()), "elsewhere");
  EXPECT_THAT(heard(), IsEmpty());

  use_server(unreachable.url() + "prefix/");
  // Eight failures in parallel must yield a single "unreachable". Their path lies outside
  // "prefix/", which shows that the origin is compared and not the whole base URL.
  std::vector<Async<>> failing;
  for (int i = 0; i < 8; ++i) {
    // The URL is a parameter, not a capture: parameters are kept in the coroutine frame, whereas
    // the temporary lambda is gone before the coroutine finishes.
    failing.push_back([](std::string url) -> Async<> {
      const auto failed = co_await fetch(http::Request::get(url));
      EXPECT_FALSE(failed.has_value());
    }(unreachable.url() + "api/v1?x"));
  }
  block_on(common::run_together(std::move(failing), 8));
  EXPECT_EQ(get(unreachable.url()).error().kind, Kind::Connect);
  EXPECT_THAT(heard(), ElementsAre("unreachable"));

  use_server(server.url());
  // Any HTTP answer proves the server reachable, even one for an unknown route, and repeats are
  // not told again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(server.url()), "no such route");
  EXPECT_THAT(heard(), ElementsAre("unreachable", "reachable"));

  // A failure after the connection was made is no news, nor is what the other two clients meet.
  server.on("GET", "/", Reply{.fault = {.drop = true}});
  EXPECT_EQ(get(server.url()).error().kind, Kind::Request);
  use_server(unreachable.url());
  EXPECT_FALSE(SYNC_CLIENT->send(http::Request::get(unreachable.url())));
  EXPECT_FALSE(block_on(listen_to(unreachable.url())));
  EXPECT_EQ(connectivity::known(), connectivity::Reachability::Reachable);

  // Forgotten, the next outcome is news even when it agrees with the last.
  use_server(elsewhere.url());
  connectivity::forget();
  EXPECT_EQ(get(elsewhere.url()), "elsewhere");
  EXPECT_THAT(heard(), ElementsAre("unreachable", "reachable", "reachable"));
  EXPECT_EQ(listener->overlaps, 0);
}

TEST_F(Connectivity, ChangesAreHandledOneAtATimeAndTheLastOneStands) {
  const std::string url = server.url() + "any";
  // With the gate shut, the first delivery stays inside the listener, so later observations pile
  // up behind it.
  listener->gate = std::make_shared<fakes::Gate>();
  connectivity::observe(url, false);
  ASSERT_TRUE(fakes::eventually([&] { return listener->gate->arrivals() == 1; }));
  // While the listener is busy the server comes back, goes and comes back: only the last of these is told.
  for (const bool answered : {true, false, true}) connectivity::observe(url, answered);
  listener->gate->open();
  EXPECT_THAT(heard(), ElementsAre("unreachable", "reachable"));

  // Many at once, either way.
  listener->gate.reset();
  // Dropping the gate just above is sound because heard() has waited for pending deliveries to
  // finish.
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) connectivity::observe(url, (i + n) % 2 == 0);
    });
  }
  for (std::thread& sender : senders) sender.join();
  const auto told = heard();
  // The order in which the threads interleave is unknown, so the check is that the last change
  // told agrees with the state finally known.
  EXPECT_EQ(told.back(),
            connectivity::known() == connectivity::Reachability::Reachable ? "reachable" : "unreachable");
  EXPECT_EQ(listener->overlaps, 0);
}

}  // namespace
}  // namespace remote::utils
