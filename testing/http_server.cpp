/*
 * Serves scripted replies over HTTP, HTTPS and WebSocket, using coroutines on one io_context that
 * the server's own threads run. The accept loop spawns a session per connection; a session reads a
 * request, logs it, runs the newest matching handler and sends the reply with the delay, pacing,
 * gate or drop that its Fault asks for. Routes and log have a lock each, because tests touch them
 * while sessions run. Shutdown depends on its order: listener, sessions, then threads. Apart from
 * all this, DeadPort merely holds a port without answering on it.
 */
#include "testing/http_server.h"

#include <fmt/core.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <thread>

#include "common/guarded.h"
#include "common/runtime.h"
#include "remote/http.h"
#include "testing/eventually.h"

namespace fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::use_awaitable;
using asio::ip::tcp;
using common::Async;
using BeastRequest = beast::http::request<beast::http::string_body>;
using namespace std::chrono_literals;

// The index under which a Request is attached to its SSL object. The ALPN callback is registered
// once for the whole context, so this is how it finds the connection it is called for.
int request_slot() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The offer is a run of names, each behind a length byte: 2 "h2" 8 "http/1.1" is read at 0 and at
// 3, and ends at 12. NOACK lets the handshake go on with no protocol selected.
int note_offered_protocols(SSL* ssl, const unsigned char**, unsigned char*, const unsigned char* offer,
                           unsigned size, void*) {
  auto& protocols = static_cast<Request*>(SSL_get_ex_data(ssl, request_slot()))->offered_protocols;
  for (unsigned at = 0; at < size; at += 1 + offer[at])
    protocols.emplace_back(offer + at + 1, offer + at + 1 + offer[at]);
  return SSL_TLSEXT_ERR_NOACK;
}

// A hundredth of a second's worth at that rate, so that a paced answer flows rather than jumps.
std::size_t slice_at(std::uint64_t bytes_per_second, std::size_t most) {
  // 1,000,000 bytes per second gives slices of 10,000. Below 100 the slice is still 1 byte, since
  // a slice of 0 would keep send_body from advancing.
  return bytes_per_second ? std::min<std::size_t>(std::max<std::uint64_t>(bytes_per_second / 100, 1), most)
                          : most;
}

template <class Stream>
Async<> send_body(Stream& stream, std::string_view bytes, std::uint64_t bytes_per_second,
                  Pace* pace = nullptr) {
  for (std::size_t at = 0, slice = 0; at < bytes.size(); at += slice) {
    slice = slice_at(bytes_per_second, bytes.size() - at);
    // The cap of 64 KiB holds even when the pace has no limit, so a long body keeps coming back
    // here and notices a set_rate made meanwhile.
    if (pace) slice = slice_at(pace->rate(), std::min<std::size_t>(slice, 64 * 1024));
    if (bytes_per_second) co_await common::sleep_for(10ms);
    if (pace) co_await pace->take(slice);
    const asio::const_buffer piece = asio::buffer(bytes.substr(at, slice));
    // Asio's default would cut every write to 64 KiB.
    auto all_at_once = [](boost::system::error_code error, std::size_t) { return error ? 0 : SIZE_MAX; };
    co_await asio::async_write(stream, piece, all_at_once, use_awaitable);
  }
}

// False when the connection is to be dropped. The head is written by hand so that the body may belie it.
template <class Stream>
Async<bool> send_reply(Stream& stream, const Reply& reply, bool with_body) {
  const Fault& fault = reply.fault;
  // A view into the reply or into borrowed memory, so the caller must keep the reply alive until
  // this coroutine ends.
  std::string_view body = reply.borrowed_body.value_or(reply.body);
  std::string head = fmt::format("HTTP/1.1 {}\r\n", remote::http::status_text(reply.status));
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  // Worked out before the body is emptied for HEAD, so that answer still states the length of the
  // body it leaves out.
  head += fmt::format("Content-Length: {}\r\n\r\n", fault.claimed_length.value_or(body.size()));
  if (!with_body) body = {};

  if (!fault.interim.empty()) co_await send_body(stream, fault.interim, 0);
  if (fault.delay > 0s) co_await common::sleep_for(fault.delay);
  // With 2 and the body "hello", the head and "he" go out before the gate and "llo" after it. With
  // 0 the head alone goes first; a count beyond the body sends it all.
  if (fault.after_body_bytes) {
    const std::string_view first = body.substr(0, *fault.after_body_bytes);
    co_await send_body(stream, head, 0);
    co_await send_body(stream, first, fault.bytes_per_second, fault.pace.get());
    // The head has gone; the send below must find it empty, or it would go out twice.
    head.clear();
    body.remove_prefix(first.size());
  }
  if (fault.gate) co_await fault.gate->pass();
  // Comes after the gate, so a fault with both waits first and then drops.
  if (fault.drop) co_return false;
  co_await send_body(stream, head, 0);
  co_await send_body(stream, body, fault.bytes_per_second, fault.pace.get());
  co_return true;
}

// Works over plain and TLS streams alike. The stream is held by reference and must outlive the
// peer; the `false` leaves out support for compressed messages.
template <class Stream>
class BeastPeer final : public WebSocketPeer {
 public:
  explicit BeastPeer(Stream& stream) : socket_(stream) {}

  // Takes the upgrade request already parsed, because serve has read it off the stream.
  Async<> accept(const BeastRequest& upgrade) { co_await socket_.async_accept(upgrade, use_awaitable); }

  Async<> send_text(std::string message) override { co_await write(std::move(message), true); }
  Async<> send_binary(std::string message) override { co_await write(std::move(message), false); }
  Async<> ping() override { co_await socket_.async_ping({}, use_awaitable); }

  Async<> close() override {
    const beast::websocket::close_reason reason(beast::websocket::normal);
    co_await socket_.async_close(reason, use_awaitable);
  }

  Async<std::optional<std::string>> receive() override {
    std::string data;
    auto buffer = asio::dynamic_buffer(data);
    boost::system::error_code error;
    co_await socket_.async_read(buffer, asio::redirect_error(use_awaitable, error));
    // A clean close and a broken connection look the same to the script.
    if (error) co_return std::nullopt;
    co_return data;
  }

 private:
  // The message is taken by value so that it lives in this coroutine's frame until the write is
  // done. The text flag persists on the socket, hence it is set for each message.
  Async<> write(std::string message, bool text) {
    socket_.text(text);
    const asio::const_buffer bytes = asio::buffer(message);
    co_await socket_.async_write(bytes, use_awaitable);
  }

  beast::websocket::stream<Stream&, false> socket_;
};

// Needs a reply with a session or messages, which serve checks; a session takes precedence over
// messages.
template <class Stream>
Async<> run_websocket(Stream& stream, const BeastRequest& upgrade, const Reply& reply) {
  BeastPeer<Stream> peer(stream);
  co_await peer.accept(upgrade);
  if (reply.websocket) co_return co_await reply.websocket(peer);
  for (const std::string& message : *reply.websocket_messages) co_await peer.send_text(message);
  co_await peer.close();
}

}  // namespace

// Books the next free stretch of time, then waits for its start. At 1000 bytes per second, two
// answers that each take 500 at time 0 start at 0 and at 0.5 s, and the next may start at 1 s.
Async<> Pace::take(std::size_t bytes) {
  // Read once, so that a set_rate to 0 between the check and the division does no harm.
  const std::uint64_t rate = bytes_per_second_;
  if (rate == 0) co_return;
  common::Instant start;
  {
    const auto next = next_.lock();
    // Taking the later of the two means that idle time is not saved up for a burst.
    start = std::max(*next, common::clock().now());
    *next = start + std::chrono::nanoseconds(bytes * std::uint64_t{1'000'000'000} / rate);
  }
  // The lock is released by now, so other answers can book their turn during the wait.
  co_await common::clock().sleep_until(start);
}

void Gate::open() {
  // Set before the notification, so that a woken waiter finds the condition true. Nothing closes a
  // gate again.
  open_ = true;
  opened_.notify_all();
}

Async<> Gate::pass() {
  // Counted on arrival, even if the gate is already open, so a test can wait for arrivals before
  // it opens the gate.
  ++arrivals_;
  return opened_.wait_until([this] { return open_.load(); });
}

class HttpServer::Impl {
 public:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;

    bool matches(const Request& request) const {
      if (method != request.method) return false;
      return path.ends_with('*') ? request.path().starts_with(path.substr(0, path.size() - 1))
                                 : request.path() == path;
    }
  };

  struct Log {
    std::vector<Request> requests;
    int answering = 0;
    int peak = 0;
  };

  Impl(const std::optional<Identity>& identity, unsigned threads) {
    if (identity) {
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(identity->certificate));
      tls->use_private_key(asio::buffer(identity->key), asio::ssl::context::pem);
      SSL_CTX_set_alpn_select_cb(tls->native_handle(), note_offered_protocols, nullptr);
    }
    // The acceptor is already listening when this body runs, so the port is known and early
    // clients queue until the threads start.
    listener_ = common::spawn(accept(), context_.get_executor());
    while (threads_.size() < threads) threads_.emplace_back([this] { context_.run(); });
  }

  // The listener must end first, because it alone changes sessions_ while it runs. The sessions
  // need the threads to finish, so those stop last: dropping the work guard lets run() return, and
  // clearing the vector joins them.
  ~Impl() {
    end(*listener_);
    for (const common::Task& session : sessions_) end(session);
    keep_running_.reset();
    threads_.clear();
  }

  std::optional<asio::ssl::context> tls;
  common::Guarded<std::vector<Route>> routes;
  common::Guarded<Log> log;

  int port() const { return port_; }

 private:
  static void end(const common::Task& task) {
    task.abort();
    // Going on with a live task would let it use a destroyed server, so the process is ended
    // instead.
    if (!eventually([&] { return task.ended(); })) std::abort();
  }

  Async<> accept() {
    for (int connection = 1;; ++connection) {
      tcp::socket socket = co_await acceptor_.async_accept(use_awaitable);
      // Sessions that have ended are cleared out at each new connection, which keeps the list from
      // growing with the number of connections served.
      std::erase_if(sessions_, [](const common::Task& session) { return session.ended(); });
      sessions_.push_back(common::spawn(run_session(std::move(socket), connection), context_.get_executor()));
    }
  }

  Async<> run_session(tcp::socket socket, int connection) {
    Request common_part{.connection = connection};
    try {
      socket.set_option(tcp::no_delay(true));
      if (!tls) co_return co_await serve(socket, common_part);
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      // The pointer leads into this coroutine's frame, which outlasts the handshake that writes
      // through it.
      SSL_set_ex_data(stream.native_handle(), request_slot(), &common_part);
      co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
      // Null when the client sent no name; server_name then stays empty.
      if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        common_part.server_name = name;
      }
      co_await serve(stream, common_part);
    } catch (const boost::system::system_error&) {
      // The client has gone, or the server is stopping.
    }
  }

  template <class Stream>
  Async<> serve(Stream& stream, const Request& common_part) {
    // Kept across requests, as a read may already have taken in the beginning of the next one.
    beast::flat_buffer buffer;
    for (bool keep_open = true; keep_open;) {
      BeastRequest message;
      co_await beast::http::async_read(stream, buffer, message, use_awaitable);
      Request request = common_part;
      request.method = message.method_string();
      request.target = message.target();
      for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
      request.body = message.body();

      // Lives until the end of this turn of the loop, so sending the reply, or a whole WebSocket
      // session, counts as answering.
      const std::shared_ptr<void> answering = note(request);
      // The handler runs on one of the server's threads and occupies it until it returns; waits
      // belong in the reply's Fault.
      const Reply reply = handler_for(request)(request);
      if (reply.websocket_messages || reply.websocket)
        co_return co_await run_websocket(stream, message, reply);
      keep_open = co_await send_reply(stream, reply, request.method != "HEAD");
    }
  }

  // The request counts as being answered until the result is dropped.
  std::shared_ptr<void> note(const Request& request) {
    const auto state = log.lock();
    state->requests.push_back(request);
    state->peak = std::max(state->peak, ++state->answering);
    // A shared_ptr calls its deleter even for a null pointer, which makes it a plain scope guard
    // here.
    return {nullptr, [this](void*) { --log.lock()->answering; }};
  }

  // Searches backwards so that the newest route wins. Returning a copy releases the lock before
  // the handler runs, so a handler may itself add routes.
  Handler handler_for(const Request& request) {
    const auto all = routes.lock();
    for (auto route = all->rbegin(); route != all->rend(); ++route) {
      if (route->matches(request)) return route->handler;
    }
    return [](const Request&) { return Reply{404, "no such route"}; };
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{context_.get_executor()};
  // Port 0 lets the system pick a free one, which port_ then reads back.
  tcp::acceptor acceptor_{context_, {asio::ip::address_v4::loopback(), 0}, false};
  const int port_ = acceptor_.local_endpoint().port();
  std::optional<common::Task> listener_;
  std::vector<common::Task> sessions_;  // The listener's, until it has ended.
  std::vector<std::jthread> threads_;
};

HttpServer::HttpServer(std::optional<Identity> identity, unsigned threads)
    : impl_(std::make_unique<Impl>(identity, threads)) {}

HttpServer::~HttpServer() = default;

std::string HttpServer::url(std::string_view host) const {
  return fmt::format("{}://{}:{}/", impl_->tls ? "https" : "http", host, impl_->port());
}

void HttpServer::on(std::string method, std::string path, Handler handler) {
  impl_->routes.lock()->push_back({std::move(method), std::move(path), std::move(handler)});
}

void HttpServer::on(std::string method, std::string path, Reply reply) {
  // Each request gets a copy of the reply, but the copies share its gate and pace.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

std::vector<Request> HttpServer::requests(std::string_view prefix) const {
  // Copies the log under the lock and filters afterwards, so sessions are not held up by the
  // filtering.
  std::vector<Request> found = impl_->log.lock()->requests;
  std::erase_if(found, [prefix](const Request& request) { return !request.target.starts_with(prefix); });
  return found;
}

// The peak and the count of answers in progress are left as they are.
void HttpServer::forget_requests() { impl_->log.lock()->requests.clear(); }

int HttpServer::peak_concurrency() const { return impl_->log.lock()->peak; }

// A bound socket that does not listen has its connections refused. With listen but no accept, the
// system completes connections itself, so clients connect and then wait.
DeadPort::DeadPort(Behaviour behaviour) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  tcp::endpoint address(asio::ip::address_v4::loopback(), 0);
  socklen_t size = address.size();
  if (::bind(socket_.descriptor(), address.data(), size) != 0 ||
      ::getsockname(socket_.descriptor(), address.data(), &size) != 0 ||
      (behaviour == Silent && ::listen(socket_.descriptor(), 16) != 0)) {
    throw std::system_error(errno, std::generic_category(), "dead port");
  }
  port_ = address.port();
}

std::string DeadPort::url(std::string_view scheme) const {
  return fmt::format("{}://127.0.0.1:{}/", scheme, port_);
}

}  // namespace fakes
