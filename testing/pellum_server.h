#pragma once

#include <string>

#include "database/models.h"
#include "testing/http_server.h"

namespace fakes {

inline constexpr auto kClientId = "client 1";

// An answer with the server's error body.
Reply server_error(int status, const std::string& message);

// Stands in for the Pellum server, with one registered client.
class PellumServer : public HttpServer {
 public:
  explicit PellumServer(std::optional<Identity> identity = std::nullopt);

  const database::DatabaseAuth& credentials() const { return credentials_; }
  // Whether this is an Authorization value of the registered client that is valid now.
  bool accepts(const std::string& authorization) const;

  // Routes below "/api/v1/client/" that answer 401 unless the request is authorised.
  void api(std::string method, const std::string& path, Handler handler);
  void api(std::string method, const std::string& path, Reply reply);

 private:
  const database::DatabaseAuth credentials_{make_private_key("P-384"), "certificate", kClientId, "web-token"};
};

}  // namespace fakes
