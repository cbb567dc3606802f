#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "common/async.h"
#include "common/headers.h"

// Beside the pooled client of http.h, the client of the calls that carry the edition account's tokens (the
// contacts service, the partner ticket): a new one per call, so nothing is pooled or remembered between
// calls; it follows no redirect, gives the whole exchange 12 seconds, trusts the system's roots only and
// sends no user agent of its own.
namespace remote::strict_http {

inline constexpr std::chrono::seconds kWholeRequestTimeout{12};

struct Request {
  std::string method = "GET";
  std::string url;
  common::Headers headers;
  std::optional<std::string> body;  // Sent with its length, also when empty.
};

struct Response {
  int status = 0;
  common::Headers headers;
  // Nothing when the answer broke off, ran out of time or grew too large after its head.
  std::optional<std::string> body;
};

enum class Failure {
  Build,  // No client could be made.
  Send,   // Nothing was sent, or no answer head came in time: a bad URL or header value, no connection.
};

// Runs on the blocking pool, so the calling task only waits.
common::Async<std::expected<Response, Failure>> send(Request request);

// For tests: a shorter limit than kWholeRequestTimeout.
void override_timeout(std::chrono::milliseconds timeout);

}  // namespace remote::strict_http
