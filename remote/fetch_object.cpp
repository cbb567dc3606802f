/*
 * Answers a page's request for an object from the cache while the entry is fresh, and otherwise
 * from the server, storing what it sends. If the server cannot be asked, a stale entry still
 * serves. fetch_object first refuses foreign origins, then find_object chooses the source and
 * relay turns the server's answer into the page's. Errors that come back to fetch_object are
 * logged and reach the page as a bare 500.
 */
#include "remote/fetch_object.h"

#include "common/log.h"
#include "remote/cache.h"
#include "remote/requests.h"
#include "remote/server_proto.h"

namespace remote::fetch_object {
namespace {

using cache::CacheError;
using cache::ObjectCache;
using common::Async;
using framework::UriSchemeResponse;
using Answer = std::expected<UriSchemeResponse, CacheError>;

constexpr common::Logger logger{"remote::fetch_object"};

// The path without its leading "/", exactly as it came.
std::string key_of(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t slash = uri.find('/', uri.find("//") + 2);
  return slash == uri.npos ? "" : std::string(uri.substr(slash + 1));
}

Async<Result<http::Response>> request_object(const std::string& key) {
  CO_TRY(const Url base, base_url());
  // The page has encoded the id already; it must not be encoded twice.
  CO_TRY(const Url url, join_segments(base, {base.str() + "api/v1/client/object", percent_decode(key)}));
  co_return co_await requests::make_authenticated_get(url, http::Request::Answer::Large);
}

Async<Answer> relay(const std::string& key, http::Response& answer) {
  UriSchemeResponse response{.status = answer.is_success() ? 200 : answer.status()};
  if (auto type = common::find_header(answer.headers(), "Content-Type")) {
    response.headers.emplace_back("Content-Type", std::move(*type));
  }
  auto body = co_await answer.bytes();
  if (body) {
    response.body = std::move(*body);
  } else {
    logger.warn("Could not get data from cache object {} with error {}", key, body.error().to_string());
  }
  // An error status goes to the page even if its body could not be read, and is not cached. A
  // success without its body is an error instead, so no empty object is stored in its place.
  if (!answer.is_success()) co_return response;
  if (!body) co_return std::unexpected(CacheError::Remote{RemoteAccessError::from_http_error(body.error())});

  CO_TRY(const ObjectCache entry, ObjectCache::from_response(response));
  // Failing to store costs only the cache entry; the page still gets its object.
  if (const auto stored = co_await cache::cache_object_async(key, entry); !stored) {
    logger.warn("Could not cache object {} with error {}", key, stored.error().to_string());
  }
  co_return response;
}

Async<Answer> find_object(std::string key) {
  const auto cached = co_await cache::get_cached_object_async<ObjectCache>(key);
  if (cached && cached->is_fresh()) co_return cached->to_response();

  auto answer = co_await request_object(key);
  // Any answer counts, even an error status, so the stale entry below is used only when
  // request_object itself fails.
  if (answer) co_return co_await relay(key, *answer);

  logger.debug("Object fetch failed with error {}. Attempting to download from cache",
               answer.error().to_string());
  if (cached) co_return cached->to_response();
  logger.warn("{}", cached.error().to_string());
  // The caller gets the cache's error; the reason the fetch failed is only in the debug log.
  co_return std::unexpected(CacheError::Remote{cached.error()});
}

}  // namespace

Async<> fetch_object(framework::UriSchemeRequest request, framework::UriSchemeResponder responder) {
  // The request is made with the client's credentials, and its answer is kept: for our own pages only. Not
  // logged, so that a page cannot fill the log with refusals.
  if (!server_proto::allowed_origin(request)) co_return responder.respond({.status = 403});
  Answer answer = co_await find_object(key_of(request.uri));
  if (!answer) {
    logger.warn("Cache error: {}", answer.error().to_string());
    answer = UriSchemeResponse{.status = 500};
  }
  responder.respond(std::move(*answer));
}

}  // namespace remote::fetch_object
