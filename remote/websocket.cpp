/*
 * Opens WebSocket connections, plain or over TLS, and reads messages from them. `create` prepares
 * one TLS context that later connections share. `connect` puts a time limit around `open`, which
 * resolves the host, tries its addresses, does the TLS handshake if the scheme asks for it, and
 * hands the transport to `upgrade`. Failures before the upgrade are reported as connect errors,
 * those of the upgrade itself and the timeout as request errors.
 */
#include "remote/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/runtime.h"
#include "common/try.h"

namespace remote::http {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using TlsStream = asio::ssl::stream<tcp::socket>;
using Opened = Result<std::unique_ptr<WebSocket>>;

// Makes an awaited operation store its error in the variable instead of throwing.
auto into(error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

// One template serves both transports, the bare TCP socket and the TLS stream, behind the same
// `WebSocket` interface.
template <class Transport>
struct BeastWebSocket final : WebSocket {
  explicit BeastWebSocket(Transport transport) : stream(std::move(transport)) {}

  // Reads one whole message. An orderly close gives an empty optional, so a caller can tell the
  // end from a failure.
  Async<Result<std::optional<Message>>> read() override {
    std::string data;
    // The buffer writes into `data`, which may therefore be moved away only once the read is over.
    auto buffer = asio::dynamic_buffer(data);
    error_code error;
    co_await stream.async_read(buffer, into(error));
    if (error == websocket::error::closed) co_return std::nullopt;
    if (error) co_return std::unexpected(Error::body(error.message()));
    co_return Message{stream.got_text(), std::move(data)};
  }

  // The `false` leaves out Beast's support for per-message compression.
  websocket::stream<Transport, false> stream;
};

template <class Transport>
Async<Opened> upgrade(Transport transport, const Url& url, const Headers& headers) {
  auto socket = std::make_unique<BeastWebSocket<Transport>>(std::move(transport));
  // The stream keeps this function, so the headers are captured by value. `insert` adds without
  // replacing, so repeated names are all sent.
  socket->stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.insert(name, value);
  }));
  // Named locals, because the handshake takes views of both, which must stay valid while it is
  // suspended.
  const std::string host = url.host_and_port();
  const std::string target = url.path_and_query();
  error_code error;
  co_await socket->stream.async_handshake(host, target, into(error));
  if (error) co_return std::unexpected(Error::sending(Error::Kind::Request, url.str(), error.message()));
  co_return socket;
}

// The certificate must name the host. An address is never sent as the server name.
bool expect_host(SSL* ssl, const std::string& host) {
  error_code not_an_address;
  asio::ip::make_address(host, not_an_address);
  if (!not_an_address) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  // The first call tells the server which certificate to present, the second makes verification
  // compare that certificate with the host.
  return SSL_set_tlsext_host_name(ssl, host.c_str()) && SSL_set1_host(ssl, host.c_str());
}

// Tries each address in turn, as asio::async_connect does, but with sockets opened close-on-exec: a program
// that we start must not hold the connection.
Async<error_code> connect_to_any(tcp::socket& socket, const tcp::resolver::results_type& addresses) {
  // Returned as it is if there are no addresses; otherwise the result is that of the last attempt.
  error_code error = asio::error::not_found;
  for (const auto& address : addresses) {
    const tcp::endpoint endpoint = address.endpoint();
    error_code ignored;
    // Asio's calls that take an error_code also return it; the argument is the one we read.
    (void)socket.close(ignored);
    const int descriptor = ::socket(endpoint.protocol().family(), endpoint.protocol().type() | SOCK_CLOEXEC,
                                    endpoint.protocol().protocol());
    if (descriptor < 0) {
      error.assign(errno, asio::error::get_system_category());
      continue;
    }
    (void)socket.assign(endpoint.protocol(), descriptor, error);
    if (error) {
      ::close(descriptor);
      continue;
    }
    co_await socket.async_connect(endpoint, into(error));
    if (!error) break;
  }
  co_return error;
}

}  // namespace

std::expected<WebSocketClient, std::string> WebSocketClient::create(std::string user_agent,
                                                                    tls::TrustStore roots) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return std::unexpected(tls::take_openssl_error());
  WebSocketClient client;
  client.user_agent_ = std::move(user_agent);
  // From here the shared context owns the SSL_CTX, so the error return below frees it too.
  client.tls_ = std::make_shared<asio::ssl::context>(context);

  // The store passes into the context's ownership, hence `release`.
  SSL_CTX_set_cert_store(context, roots.release());
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // ALPN names carry a length byte in front: 8 for `http/1.1`. The terminating null is not part of
  // the list, so 9 bytes are passed. The upgrade handshake is an HTTP/1.1 request, so nothing
  // newer is offered.
  constexpr unsigned char kHttp11Only[] = "\x08http/1.1";
  // The two calls report differently: the first returns 0 on failure, the second 0 on success.
  if (!SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) ||
      SSL_CTX_set_alpn_protos(context, kHttp11Only, sizeof kHttp11Only - 1) != 0) {
    return std::unexpected(tls::take_openssl_error());
  }
  return client;
}

Async<Opened> WebSocketClient::connect(Url url, Headers headers) const {
  // Written out now, since the URL is moved into `open` and the timeout message still needs it.
  const std::string where = url.str();
  // One limit covers everything from the name lookup to the upgrade. An empty optional means that
  // it ran out.
  auto opening = common::with_timeout(current_limits().stall, open(std::move(url), std::move(headers)));
  std::optional<Opened> opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(Error::sending(Error::Kind::Request, where, "operation timed out"));
  co_return std::move(*opened);
}

Async<Opened> WebSocketClient::open(Url url, Headers headers) const {
  // A User-Agent from the caller wins. The check comes afterwards, so it covers the added header
  // as well.
  if (!common::find_header(headers, "User-Agent")) headers.emplace_back("User-Agent", user_agent_);
  CO_TRY_VOID(check_headers(headers));
  const auto not_connected = [&url](std::string cause) {
    return std::unexpected(Error::sending(Error::Kind::Connect, url.str(), std::move(cause)));
  };

  const auto executor = co_await asio::this_coro::executor;
  // Without IPv6 brackets, as both the resolver and `make_address` in `expect_host` need it.
  const std::string host = url.host();
  const std::string port = std::to_string(url.port_or_default());
  error_code error;
  tcp::resolver resolver(executor);
  const auto addresses = co_await resolver.async_resolve(host, port, into(error));
  if (error) co_return not_connected(error.message());
  tcp::socket socket(executor);
  auto connecting = connect_to_any(socket, addresses);
  error = co_await std::move(connecting);
  if (error) co_return not_connected(error.message());
  if (!url.is_secure()) co_return co_await upgrade(std::move(socket), url, headers);

  TlsStream stream(std::move(socket), *tls_);
  // Must come before the handshake, which is when the server name is sent and the certificate is
  // checked.
  if (!expect_host(stream.native_handle(), host)) co_return not_connected(tls::take_openssl_error());
  co_await stream.async_handshake(TlsStream::client, into(error));
  if (error) co_return not_connected(error.message());
  co_return co_await upgrade(std::move(stream), url, headers);
}

}  // namespace remote::http
