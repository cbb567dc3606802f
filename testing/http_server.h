#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async_condition.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/guarded.h"
#include "common/headers.h"
#include "testing/test_ca.h"

namespace fakes {

// A request exactly as it was received.
struct Request {
  std::string method;
  std::string target;
  common::Headers headers;
  std::string body;

  int connection = 0;                          // Counts from 1.
  std::vector<std::string> offered_protocols;  // ALPN.
  std::string server_name;                     // SNI.

  std::string path() const { return target.substr(0, target.find('?')); }
  std::string header(std::string_view name) const { return common::find_header(headers, name).value_or(""); }
};

// Holds answers back until a test opens it.
class Gate {
 public:
  void open();
  common::Async<> pass();
  int arrivals() const { return arrivals_; }

 private:
  std::atomic<bool> open_ = false;
  std::atomic<int> arrivals_ = 0;
  common::AsyncCondition opened_;
};

// A rate that the answers which carry it share: together they send no faster. Waits are on the process's
// clock.
class Pace {
 public:
  explicit Pace(std::uint64_t bytes_per_second) : bytes_per_second_(bytes_per_second) {}

  // 0 for no limit. Counts from the next piece on.
  void set_rate(std::uint64_t bytes_per_second) { bytes_per_second_ = bytes_per_second; }
  std::uint64_t rate() const { return bytes_per_second_; }
  // Waits until the next `bytes` may go.
  common::Async<> take(std::size_t bytes);

 private:
  std::atomic<std::uint64_t> bytes_per_second_;
  common::Guarded<common::Instant> next_{common::Instant()};
};

// How an answer goes wrong. Waits are on the process's clock.
struct Fault {
  common::Duration delay{};
  std::uint64_t bytes_per_second = 0;  // 0 for no limit.
  std::shared_ptr<Pace> pace;          // Shared with other answers.

  // At one point of the answer, wait for a gate (for ever, if nobody opens it), drop the connection, or both.
  std::optional<std::size_t> after_body_bytes;  // Nothing: before the head.
  std::shared_ptr<Gate> gate;
  bool drop = false;

  // Sent at once, ahead of everything else: an interim head such as "HTTP/1.1 100 Continue\r\n\r\n".
  std::string interim;
  // The Content-Length to claim in place of the body's own.
  std::optional<std::size_t> claimed_length;
};

// The server's end of an accepted WebSocket.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  virtual common::Async<> send_text(std::string message) = 0;
  virtual common::Async<> send_binary(std::string message) = 0;
  virtual common::Async<> ping() = 0;
  // A close frame, then the end of the connection once the client has answered it.
  virtual common::Async<> close() = 0;
  // The next message from the client, if any arrives before it closes or goes.
  virtual common::Async<std::optional<std::string>> receive() = 0;
};

// A scripted WebSocket. Returning without close() drops the connection, as a broken network would.
using WebSocketSession = std::function<common::Async<>(WebSocketPeer&)>;

struct Reply {
  int status = 200;
  std::string body;
  common::Headers headers;
  Fault fault;
  // Sent in place of `body`, without a copy. It must outlive the server.
  std::optional<std::string_view> borrowed_body;
  // Accepts the upgrade, sends these as text messages and closes.
  std::optional<std::vector<std::string>> websocket_messages;
  // Accepts the upgrade and runs this.
  WebSocketSession websocket;
};

// A scripted HTTP/1.1 server on 127.0.0.1 with threads of its own. What no route matches gets a 404.
class HttpServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // Speaks HTTPS when it is given an identity.
  explicit HttpServer(std::optional<Identity> identity = std::nullopt, unsigned threads = 2);
  ~HttpServer();

  // Ends in "/".
  std::string url(std::string_view host = "127.0.0.1") const;

  // A path that ends in "*" matches all that begin like it. The route added last wins.
  void on(std::string method, std::string path, Handler handler);
  void on(std::string method, std::string path, Reply reply);

  // Those whose target begins with `prefix`.
  std::vector<Request> requests(std::string_view prefix = "") const;
  void forget_requests();
  // The most requests that were being answered at once.
  int peak_concurrency() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A port that is ours but serves nobody.
class DeadPort {
 public:
  enum Behaviour { Refusing, Silent };  // A silent port lets clients connect and never says a word.

  explicit DeadPort(Behaviour behaviour = Refusing);

  int port() const { return port_; }
  std::string url(std::string_view scheme = "http") const;

 private:
  common::File socket_;
  int port_;
};

}  // namespace fakes
