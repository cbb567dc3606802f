#include "remote/server_proto.h"

#include "common/log.h"
#include "common/try.h"
#include "database/interface.h"
#include "framework/app.h"
#include "remote/url.h"
#include "remote/utils.h"

namespace remote::server_proto {
namespace {

using common::find_header;
using common::remove_header;
using framework::UriSchemeRequest;
using framework::UriSchemeResponse;

constexpr common::Logger logger{"remote::server_proto"};
constexpr auto kAllowOrigin = "Access-Control-Allow-Origin";

// The failure is the status that the page gets.
template <class T>
using Outcome = std::expected<T, int>;

std::string claimed_origin(const UriSchemeRequest& request) {
  if (auto origin = find_header(request.headers, "Origin")) return *origin;
  if (auto referrer = find_header(request.headers, "Referer")) return *referrer;
  // Plain loads of frames and images from a custom scheme's page carry neither. Anything that could change
  // something on the server carries an Origin.
  return request.method == "GET" || request.method == "HEAD" ? request.webview_origin : "";
}

}  // namespace

std::optional<std::string> allowed_origin(const UriSchemeRequest& request) {
  const auto page = Url::parse(claimed_origin(request));
  if (!page || (page->origin() != framework::kUiOrigin && page->scheme() != "server")) return std::nullopt;
  return page->origin();
}

namespace {

Outcome<http::Request> forwarded(UriSchemeRequest request) {
  const auto db = database::interface::borrow_data();
  if (!db->auth) {
    logger.error("Could not find auth in database");
    return std::unexpected(401);
  }
  const std::optional<std::string>& token = db->auth->web_token;
  if (!token || !common::is_header_value(*token)) return std::unexpected(401);

  const auto base = Url::parse(db->base_url);
  if (!base) {
    logger.warn("{}", base.error());
    common::fatal("Failed to parse base url");
  }
  const auto uri = Url::parse(request.uri);
  if (!uri) return std::unexpected(400);

  remove_header(request.headers, "User-Agent");
  remove_header(request.headers, "Authorization");
  request.headers.emplace_back("User-Agent", utils::kUserAgent);
  request.headers.emplace_back("Authorization", "Bearer " + *token);
  return http::Request{.method = std::move(request.method),
                       .url = base->origin() + uri->path_and_query(),
                       .headers = std::move(request.headers),
                       .body = std::move(request.body),
                       .answer = http::Request::Answer::Large};
}

common::Async<Outcome<UriSchemeResponse>> exchange(UriSchemeRequest& request) {
  const std::optional<std::string> origin = allowed_origin(request);
  if (!origin) co_return std::unexpected(403);
  CO_TRY(http::Request outgoing, forwarded(std::move(request)));
  const auto* client = co_await utils::built_off_workers(utils::ASYNC_CLIENT);
  auto sending = client->send(std::move(outgoing));
  auto answer = co_await std::move(sending);
  if (!answer) {
    logger.warn("Could not send response. Got {} when sending", answer.error().debug());
    co_return std::unexpected(400);
  }
  auto body = co_await answer->bytes();
  if (!body) co_return std::unexpected(500);

  // The server's pages are shown in a frame of the UI, which these two would forbid.
  common::Headers headers = answer->headers();
  remove_header(headers, "content-security-policy");
  remove_header(headers, "x-frame-options");
  if (!find_header(headers, kAllowOrigin)) headers.emplace(headers.begin(), kAllowOrigin, *origin);
  co_return UriSchemeResponse{answer->status(), std::move(headers), std::move(*body)};
}

}  // namespace

common::Async<> handle_server_request(UriSchemeRequest request, framework::UriSchemeResponder responder) {
  auto response = co_await exchange(request);
  if (!response) {
    logger.warn("server proto error: {}", http::status_text(response.error()));
    response = UriSchemeResponse{.status = response.error()};
  }
  responder.respond(std::move(*response));
}

}  // namespace remote::server_proto
