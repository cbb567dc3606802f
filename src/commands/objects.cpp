/*
 * Turns a path into an address on the connected server, or fetches the object behind it with the
 * client's credentials. The network comes first: a body that arrives is cached under its path and
 * returned. The cached copy serves only when sending fails; a refusal by the server is an error
 * even if a copy exists.
 */
#include "src/commands/objects.h"

#include "common/log.h"
#include "remote/auth.h"
#include "remote/cache.h"
#include "remote/error.h"
#include "remote/http.h"
#include "remote/requests.h"
#include "remote/utils.h"

namespace pellum_app_lib::commands {
namespace {

using remote::RemoteAccessError;
using remote::Result;
using remote::Url;
using remote::cache::Bytes;

constexpr common::Logger logger{"pellum_app_lib::remote"};

Result<Url> resolve(const std::string& path) {
  TRY(const Url base, remote::base_url());
  return remote::wrap<RemoteAccessError::ParsingError>(base.join(path));
}

Result<Bytes> fetch_object(const std::string& path) {
  TRY(const Url base, remote::base_url());
  TRY(const Url resolved, remote::wrap<RemoteAccessError::ParsingError>(base.join(path)));
  TRY(const Url url, remote::generate_url({path}));
  // The credentials sign requests to our own server only.
  if (resolved.origin() != base.origin() || url.origin() != base.origin()) {
    return std::unexpected(RemoteAccessError::ParsingError{"the path leads away from the server: " + path});
  }
  TRY(const std::string authorization, remote::auth::generate_authorization_header());

  remote::http::Request request = remote::http::Request::get(url.str());
  request.headers.emplace_back("Authorization", authorization);
  auto answer = remote::utils::SYNC_CLIENT->send(std::move(request));
  if (!answer) {
    logger.debug("{}", answer.error().to_string());
    // If there is no copy either, the caller gets the cache's error; why the sending failed is
    // only in the log.
    return remote::cache::get_cached_object<Bytes>(path);
  }
  if (!remote::http::is_success_status(answer->status)) {
    // The server's error page is no object: neither the answer nor a copy for later.
    auto refusal = remote::read_server_error_blocking(*answer);
    return std::unexpected(RemoteAccessError::InvalidResponse{
        refusal ? std::move(*refusal) : remote::PellumServerError::of_status(answer->status)});
  }
  // The body is a result of its own: it can fail after a good status, and then nothing is cached.
  TRY(const std::string body, remote::wrap<RemoteAccessError::FetchErrorLegacy>(std::move(answer->body)));
  const Bytes bytes(body.begin(), body.end());
  // Stored under the same `path` that the fallback above looks up.
  TRY_VOID(remote::cache::cache_object(path, bytes));
  return bytes;
}

}  // namespace

Reply gen_pellum_url(const AppHandle&, std::string path) {
  const Result<Url> url = resolve(path);
  if (!url) return std::unexpected(url.error().to_string());
  return common::json::write(url->str());
}

Reply fetch_pellum_object(const AppHandle&, std::string path) { return reply_with(fetch_object(path)); }

}  // namespace pellum_app_lib::commands
