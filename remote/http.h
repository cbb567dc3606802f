#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/async.h"
#include "common/headers.h"

namespace remote::http {

using common::Async;
using common::Headers;

struct Error {
  enum class Kind {
    Builder,  // The request could not be made up; nothing was sent.
    Connect,  // Name resolution, the TCP connection or the TLS handshake failed.
    Request,  // Connected, but no answer came.
    Body,
    Decode,
  };

  Kind kind;
  std::string text;
  std::optional<std::string> cause;

  static Error builder(std::string cause) { return {Kind::Builder, "could not build the request", cause}; }
  static Error sending(Kind kind, const std::string& url, std::string cause) {
    return {kind, "error sending request for url (" + url + ")", cause};
  }
  static Error body(std::string cause) { return {Kind::Body, "error reading response body", cause}; }
  static Error decode(std::string cause) { return {Kind::Decode, "error decoding response body", cause}; }

  bool is_connect() const { return kind == Kind::Connect; }
  // "<text>: <cause>"
  std::string to_string() const;
  std::string debug() const;
};

template <class T>
using Result = std::expected<T, Error>;

// How long an exchange may take. One that moves no byte for `stall` ends, and so does one that is not over
// within the whole-exchange limit of its kind of answer.
struct Limits {
  std::chrono::milliseconds stall;
  std::chrono::milliseconds small_answer;  // An API answer.
  std::chrono::milliseconds large_answer;  // A manifest, an object.
};

inline constexpr Limits kLimits{std::chrono::seconds(30), std::chrono::minutes(5), std::chrono::minutes(30)};

// For tests: shorter limits than kLimits, for the requests that start from now on.
void override_limits(Limits limits);
Limits current_limits();

struct Request {
  enum class Answer {
    Small,
    Large,
    // Any length: its reader watches the rate itself, so only the stall limit applies.
    Streamed,
  };

  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Off for requests that carry credentials, which must not be replayed to wherever a redirect points.
  bool follow_redirects = true;
  Answer answer = Answer::Small;

  static Request get(std::string url) { return {.url = std::move(url)}; }
  static Request post_json(std::string url, std::string json) {
    return {"POST", std::move(url), {{"Content-Type", "application/json"}}, std::move(json)};
  }
};

// Fails for a header that could smuggle in another.
Result<void> check_headers(const Headers& headers);

// "404 Not Found"
std::string status_text(int status);

// Whether the status is that of an answer: a redirect that is not followed, or a status outside the
// standard's, is none.
constexpr bool is_success_status(int status) { return status >= 200 && status <= 299; }

// How long an answer's Retry-After asks to wait, in seconds or until a date; nothing when it asks nothing
// readable.
std::optional<std::chrono::seconds> retry_after(const Headers& headers);

// A body as UTF-8 text, decoded by the charset in Content-Type.
std::string decode_text(const Headers& headers, std::string_view body);

class Engine;
struct Transfer;

// An answer whose head has arrived. Dropping it abandons whatever is left of the body.
class Response {
 public:
  Response(Response&&) noexcept = default;
  ~Response();

  int status() const;
  bool is_success() const { return is_success_status(status()); }
  const Headers& headers() const;

  // Everything that has arrived since the last call, up to 1 MiB; empty at the end of the body. The caller
  // may change the bytes, which last until the next call. Meanwhile the transfer goes on into a second
  // buffer.
  Async<Result<std::span<char>>> read();
  // The whole body; a longer one than `limit` is an error, so that a hostile server cannot fill the memory.
  Async<Result<std::string>> bytes(std::size_t limit = kAnswerLimit);
  Async<Result<std::string>> text(std::size_t limit = kAnswerLimit);

  static constexpr std::size_t kAnswerLimit = std::size_t{64} << 20;

 private:
  friend class Client;
  Response(Engine& engine, std::shared_ptr<Transfer> transfer)
      : engine_(&engine), transfer_(std::move(transfer)) {}

  Engine* engine_;
  std::shared_ptr<Transfer> transfer_;
  std::string buffer_;
};

// An asynchronous client with its own connection pool. Thread-safe.
class Client {
 public:
  explicit Client(Engine& engine) : engine_(&engine) {}

  // Returns once the head of the answer is there, whatever its status.
  Async<Result<Response>> send(Request request) const;

 private:
  Engine* engine_;
};

struct BlockingResponse {
  int status;
  Headers headers;
  Result<std::string> body;
};

// For threads that run no tasks. `timeout` bounds the wait for the answer, and again that for its body.
class BlockingClient {
 public:
  BlockingClient(Client client, std::chrono::seconds timeout) : client_(client), timeout_(timeout) {}

  Result<BlockingResponse> send(Request request) const;

 private:
  Async<Result<BlockingResponse>> exchange(Request request) const;

  Client client_;
  std::chrono::seconds timeout_;
};

}  // namespace remote::http
