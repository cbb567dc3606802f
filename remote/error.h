#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "common/files.h"
#include "common/schema.h"
#include "remote/http.h"

namespace remote {

// The body with which the server answers a failed request.
struct PellumServerError {
  std::uint64_t status_code = 0;
  std::string status_message;
  std::string message;

  static common::Async<http::Result<PellumServerError>> deserialize(http::Response& response);
  // The status alone, for an answer whose body is no such record.
  static PellumServerError of_status(int status);
  std::string debug() const;

  static constexpr auto describe() {
    using T = PellumServerError;
    using common::schema::field;
    return common::schema::record("PellumServerError", field("statusCode", &T::status_code),
                                  field("statusMessage", &T::status_message), field("message", &T::message));
  }
};

http::Result<PellumServerError> read_server_error_blocking(const http::BlockingResponse& response);

// What can go wrong in any exchange with the server, or in the object cache.
class RemoteAccessError {
 public:
  // clang-format off
  struct FetchErrorLegacy { http::Error error; };  // The blocking client, or any answer's body.
  struct FetchError { http::Error error; };        // The asynchronous client got no answer.
  struct FetchErrorWS { http::Error error; };
  struct ParsingError { std::string message; };
  struct InvalidEndpoint {};
  struct HandshakeFailed { std::string message; };
  struct GameNotFound { std::string game_id; };
  struct InvalidResponse { PellumServerError error; };
  struct UnparseableResponse { std::string text; };
  struct ManifestDownloadFailed { int status; std::string text; };
  struct OutOfSync {};
  struct Cache { common::IoError error; };
  struct CorruptedState {};
  struct NoDepots {};
  struct FailedDownload {};
  // clang-format on

  using Variant =
      std::variant<FetchErrorLegacy, FetchError, FetchErrorWS, ParsingError, InvalidEndpoint, HandshakeFailed,
                   GameNotFound, InvalidResponse, UnparseableResponse, ManifestDownloadFailed, OutOfSync,
                   Cache, CorruptedState, NoDepots, FailedDownload>;

  template <std::convertible_to<Variant> V>
  RemoteAccessError(V variant) : variant_(std::move(variant)) {}

  static RemoteAccessError from_http_error(http::Error error) { return FetchErrorLegacy{std::move(error)}; }
  static RemoteAccessError from_middleware(http::Error error) { return FetchError{std::move(error)}; }

  template <class V>
  const V* as() const {
    return std::get_if<V>(&variant_);
  }

  // The finished message that the UI shows.
  std::string to_string() const;
  std::string debug() const;

 private:
  Variant variant_;
};

template <class T = void>
using Result = std::expected<T, RemoteAccessError>;

// The outcome of another layer with its error wrapped as the variant V: wrap<FetchError>(co_await send(...)).
template <class V, class T, class E>
Result<T> wrap(std::expected<T, E> outcome) {
  if (!outcome) return std::unexpected(V{std::move(outcome.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace remote
