#include "testing/pellum_server.h"

#include <fmt/core.h>

#include <cinttypes>
#include <cstdio>

#include "common/json_writer.h"
#include "remote/error.h"

namespace fakes {
namespace {

bool is_valid(const std::string& authorization, const database::DatabaseAuth& client) {
  const std::string prefix = fmt::format("JWT {} ", client.client_id);
  if (!authorization.starts_with(prefix)) return false;
  const std::string claims = verified_jwt_claims(authorization.substr(prefix.size()), client.private_key);
  std::uint64_t expires = 0, not_before = 0;
  std::sscanf(claims.c_str(), R"({"exp":%)" SCNu64 R"(,"nbf":%)" SCNu64, &expires, &not_before);
  const std::uint64_t now = common::clock().unix_seconds();
  return not_before <= now && now <= expires;
}

}  // namespace

Reply server_error(int status, const std::string& message) {
  return {status, common::json::write(remote::PellumServerError{std::uint64_t(status), "Error", message})};
}

PellumServer::PellumServer(std::optional<Identity> identity) : HttpServer(std::move(identity)) {}

bool PellumServer::accepts(const std::string& authorization) const {
  return is_valid(authorization, credentials_);
}

void PellumServer::api(std::string method, const std::string& path, Handler handler) {
  // The credentials are copied: the base class still answers while this one's members are destroyed.
  on(std::move(method), "/api/v1/client/" + path,
     [client = credentials_, handler = std::move(handler)](const Request& request) {
       return is_valid(request.header("Authorization"), client) ? handler(request)
                                                                : server_error(401, "Invalid token");
     });
}

void PellumServer::api(std::string method, const std::string& path, Reply reply) {
  api(std::move(method), path, [reply = std::move(reply)](const Request&) { return reply; });
}

}  // namespace fakes
