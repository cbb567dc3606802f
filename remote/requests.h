#pragma once

#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/try.h"
#include "remote/error.h"
#include "remote/http.h"
#include "remote/url.h"

// These take a database borrow of their own; the caller must hold none.
namespace remote {

// The stored base URL.
Result<Url> base_url();

// Resolves the segments, joined with "/", against `base`. The first is a path of our own and is taken as it
// stands; each of the others is an id or a name and is encoded so that it stays a single segment.
Result<Url> join_segments(const Url& base, const std::vector<std::string>& segments);

// The same on the stored base URL, with a query: without pairs the URL ends in "?".
Result<Url> generate_url(const std::vector<std::string>& segments, const QueryPairs& query = {});

namespace requests {

// Through the shared asynchronous client. These return the answer whatever its status.
common::Async<Result<http::Response>> send(http::Request request);
common::Async<Result<http::Response>> send_authenticated(http::Request request);
common::Async<Result<http::Response>> make_authenticated_get(
    const Url& url, http::Request::Answer answer = http::Request::Answer::Small);

template <class T>
http::Result<T> decode_json(const http::Result<std::string>& body) {
  if (!body) return std::unexpected(body.error());
  auto value = common::json::read<T>(*body);
  if (!value) return std::unexpected(http::Error::decode(std::move(value.error())));
  return std::move(*value);
}

// The whole body as one T, whatever the status.
template <class T>
common::Async<Result<T>> read_json(http::Response& response) {
  const auto body = co_await response.bytes();
  co_return wrap<RemoteAccessError::FetchErrorLegacy>(decode_json<T>(body));
}

// The error that a failed answer stands for: InvalidResponse, or FetchErrorLegacy for any other body.
common::Async<RemoteAccessError> read_failure(http::Response& response);

// InvalidResponse with the server's error body, or, for any other body, a record of the status that came.
common::Async<RemoteAccessError> read_refusal(http::Response& response);

}  // namespace requests
}  // namespace remote
