/*
 * Turns failures of exchanges with the server into values and text. The server's own error record
 * is decoded from a response body, or made up from the status alone, and can travel inside
 * RemoteAccessError as InvalidResponse. RemoteAccessError then visits its variant in two ways:
 * to_string gives the message for the user, while debug gives the name of the alternative with its
 * contents.
 */
#include "remote/error.h"

#include <fmt/core.h>

#include "common/overloaded.h"
#include "common/text.h"
#include "remote/requests.h"

namespace remote {

using common::debug_quoted;

// Reading the body and decoding it share one result, so the caller gets either a full record or an
// error.
common::Async<http::Result<PellumServerError>> PellumServerError::deserialize(http::Response& response) {
  const auto body = co_await response.bytes();
  co_return requests::decode_json<PellumServerError>(body);
}

PellumServerError PellumServerError::of_status(int status) {
  const std::string text = http::status_text(status);
  // Keeps what follows the first space, so "404 Not Found" becomes "Not Found". Without a space,
  // find gives npos, adding 1 wraps to 0, and the whole text is kept.
  return {static_cast<std::uint64_t>(status), text.substr(text.find(' ') + 1),
          "Invalid response from server."};
}

http::Result<PellumServerError> read_server_error_blocking(const http::BlockingResponse& response) {
  return requests::decode_json<PellumServerError>(response.body);
}

std::string PellumServerError::debug() const {
  return fmt::format("PellumServerError {{ status_code: {}, status_message: {}, message: {} }}", status_code,
                     debug_quoted(common::cut_quote(status_message)),
                     debug_quoted(common::cut_quote(message)));
}

std::string RemoteAccessError::to_string() const {
  using S = std::string;
  // There is no catch-all here, so a new alternative in Variant does not compile until it has a
  // message.
  const common::Overloaded text{
      [](const FetchErrorLegacy& e) -> S { return e.error.to_string(); },
      [](const FetchError& e) -> S {
        // Only a failure to connect gets the advice below; other failures of the asynchronous
        // client show their own text.
        if (!e.error.is_connect()) return e.error.to_string();
        return "Failed to connect to Pellum server. Check if you access Pellum through a browser, and then "
               "try "
               "again.";
      },
      [](const FetchErrorWS& e) -> S { return e.error.to_string(); },
      [](const ParsingError& e) -> S { return e.message; },
      [](InvalidEndpoint) -> S { return "invalid pellum endpoint"; },
      [](const HandshakeFailed& e) -> S { return "failed to complete handshake: " + e.message; },
      [](const GameNotFound& e) -> S { return "could not find game on server: " + e.game_id; },
      [](const InvalidResponse& e) -> S {
        // The status_message is left out here and appears only in debug. A record from
        // of_status(502) reads "502, Invalid response from server."
        return fmt::format("server returned an invalid response: {}, {}", e.error.status_code,
                           common::cut_quote(e.error.message));
      },
      [](const UnparseableResponse& e) -> S {
        return "server returned an invalid response: " + common::cut_quote(e.text);
      },
      [](const ManifestDownloadFailed& e) -> S {
        return fmt::format("failed to download game manifest: {} {}", http::status_text(e.status),
                           common::cut_quote(e.text));
      },
      [](OutOfSync) -> S {
        return "server's and client's time are out of sync. Please ensure they are within at least 30 "
               "seconds of "
               "each other";
      },
      [](const Cache& e) -> S { return "Cache Error: " + e.error.message; },
      [](CorruptedState) -> S {
        return "Pellum encountered a corrupted internal state. Please report this to the developers, with "
               "details "
               "of reproduction.";
      },
      [](NoDepots) -> S {
        return "There are no download depots configured on the server. Contact your server admin.";
      },
      [](FailedDownload) -> S { return "Failed to download."; },
  };
  return std::visit(text, variant_);
}

std::string RemoteAccessError::debug() const {
  // Looked up by the variant's index, so the names must stand in the order of Variant's
  // alternatives. The assertion below compares only the counts and would not notice two names
  // swapped.
  static constexpr std::string_view kNames[] = {
      "FetchErrorLegacy",       "FetchError",      "FetchErrorWS",
      "ParsingError",           "InvalidEndpoint", "HandshakeFailed",
      "GameNotFound",           "InvalidResponse", "UnparseableResponse",
      "ManifestDownloadFailed", "OutOfSync",       "Cache",
      "CorruptedState",         "NoDepots",        "FailedDownload"};
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);

  const auto payload = []<class V>(const V& variant) -> std::string {
    if constexpr (std::is_empty_v<V>) {
      return "";
    } else if constexpr (std::is_same_v<V, ManifestDownloadFailed>) {
      // The one alternative with two members needs its own branch, since the last branch unpacks
      // exactly one.
      return fmt::format("({}, {})", variant.status, debug_quoted(common::cut_quote(variant.text)));
    } else if constexpr (requires { variant.error; }) {
      return fmt::format("({})", variant.error.debug());
    } else {
      // Binds the single member whatever it is called, be it message, game_id or text. An
      // alternative with more members stops the build here.
      const auto& [text] = variant;
      return fmt::format("({})", debug_quoted(common::cut_quote(text)));
    }
  };
  return std::string(kNames[variant_.index()]) + std::visit(payload, variant_);
}

}  // namespace remote
