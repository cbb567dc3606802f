#include "remote/requests.h"

#include "database/interface.h"
#include "remote/auth.h"
#include "remote/utils.h"

namespace remote {

using ParsingError = RemoteAccessError::ParsingError;

Result<Url> base_url() {
  return wrap<ParsingError>(Url::parse(database::interface::borrow_data()->base_url));
}

Result<Url> join_segments(const Url& base, const std::vector<std::string>& segments) {
  std::string path = segments.empty() ? "" : segments.front();
  for (std::size_t index = 1; index < segments.size(); ++index) {
    TRY(const std::string segment, wrap<ParsingError>(encode_path_segment(segments[index])));
    path += '/' + segment;
  }
  return wrap<ParsingError>(base.join(path));
}

Result<Url> generate_url(const std::vector<std::string>& segments, const QueryPairs& query) {
  TRY(const Url base, base_url());
  TRY(Url url, join_segments(base, segments));
  url.append_query(query);
  return url;
}

namespace requests {

common::Async<Result<http::Response>> send(http::Request request) {
  const auto* client = co_await utils::built_off_workers(utils::ASYNC_CLIENT);
  auto sending = client->send(std::move(request));
  auto outcome = co_await std::move(sending);
  if (!outcome) co_return std::unexpected(RemoteAccessError::from_middleware(std::move(outcome.error())));
  co_return std::move(*outcome);
}

common::Async<Result<http::Response>> send_authenticated(http::Request request) {
  CO_TRY(std::string authorization, auth::generate_authorization_header());
  request.headers.emplace_back("Authorization", std::move(authorization));
  auto sending = send(std::move(request));
  co_return co_await std::move(sending);
}

common::Async<Result<http::Response>> make_authenticated_get(const Url& url, http::Request::Answer answer) {
  http::Request request = http::Request::get(url.str());
  request.answer = answer;
  return send_authenticated(std::move(request));
}

common::Async<RemoteAccessError> read_failure(http::Response& response) {
  auto error = co_await PellumServerError::deserialize(response);
  if (!error) co_return RemoteAccessError::from_http_error(std::move(error.error()));
  co_return RemoteAccessError::InvalidResponse{std::move(*error)};
}

common::Async<RemoteAccessError> read_refusal(http::Response& response) {
  auto error = co_await PellumServerError::deserialize(response);
  co_return RemoteAccessError::InvalidResponse{error ? std::move(*error)
                                                     : PellumServerError::of_status(response.status())};
}

}  // namespace requests
}  // namespace remote
