#pragma once

#include <memory>
#include <optional>
#include <string>

#include "remote/http.h"
#include "remote/tls.h"
#include "remote/url.h"

namespace boost::asio::ssl {
class context;
}

namespace remote::http {

// An open WebSocket, used by the task that connected it. Dropping it closes the connection.
class WebSocket {
 public:
  struct Message {
    bool is_text;
    std::string data;
  };

  virtual ~WebSocket() = default;

  // The next message; nothing once the server has closed. Pings are answered meanwhile.
  virtual Async<Result<std::optional<Message>>> read() = 0;
};

class WebSocketClient {
 public:
  static std::expected<WebSocketClient, std::string> create(std::string user_agent, tls::TrustStore roots);

  // http and ws give a plain connection, https and wss one over TLS. Gives up when the server has not
  // accepted the upgrade within the stall limit.
  Async<Result<std::unique_ptr<WebSocket>>> connect(Url url, Headers headers) const;

 private:
  Async<Result<std::unique_ptr<WebSocket>>> open(Url url, Headers headers) const;

  std::string user_agent_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace remote::http
