/*
 * Carries an HTTP exchange from request to answer on top of the engine. Client::send checks the
 * request, hands a Transfer to the engine and waits for the head; the Response then takes the body
 * piece by piece out of the Transfer's inbox, which the engine fills under the same lock. The
 * other body readers and the blocking client build on these two waits. The process-wide limits
 * live here too, and the engine reads them when it sets up a transfer.
 */
#include "remote/http.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <boost/beast/http/status.hpp>

#include "common/guarded.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/try.h"
#include "remote/http_engine.h"

namespace remote::http {
namespace {

common::Guarded<Limits> limits{kLimits};

}  // namespace

void override_limits(Limits replacement) { *limits.lock() = replacement; }

Limits current_limits() { return *limits.lock(); }

std::string Error::to_string() const { return fmt::format("{}: {}", text, cause.value_or("Unknown error")); }

std::string Error::debug() const { return common::debug_quoted(to_string()); }

Result<void> check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // The value may be a secret, so it stays out of the message.
    if (!common::is_http_token(name) || !common::is_header_value(value)) {
      return std::unexpected(Error::builder("invalid header " + common::debug_quoted(name)));
    }
  }
  return {};
}

std::string status_text(int status) {
  // A code that Beast does not know becomes its unknown status, so the text still has a reason
  // part.
  const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
  return fmt::format("{} {}", status, std::string_view(reason));
}

std::optional<std::chrono::seconds> retry_after(const Headers& headers) {
  const auto value = common::find_header(headers, "Retry-After");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // With nothing but blanks, both searches yield npos: the min drops the whole text here, and npos
  // + 1 wraps to 0 below.
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  text = text.substr(0, text.find_last_not_of(" \t") + 1);
  // The most whole seconds that still fit a signed 64-bit count of nanoseconds, 9223372036, so a
  // later conversion to a finer clock cannot overflow.
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (!text.empty() && end == text.data() + text.size()) {
    // On overflow from_chars still moves past all the digits, so twenty nines arrive here and
    // count as the longest wait.
    if (error == std::errc::result_out_of_range) return std::chrono::seconds(kLongest);
    if (error == std::errc()) return std::chrono::seconds(std::min<std::uint64_t>(seconds, kLongest));
  }
  // Dates start with a weekday or month name. "-5" or "1.5" stops here instead of reaching curl's
  // lenient date parser.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const std::int64_t at = curl_getdate(std::string(text).c_str(), nullptr);
  if (at < 0) return std::nullopt;
  const auto now = static_cast<std::int64_t>(common::clock().unix_seconds());
  // A date already past gives 0, meaning no wait, rather than a negative one.
  return std::chrono::seconds(std::clamp<std::int64_t>(at - now, 0, kLongest));
}

std::string decode_text(const Headers& headers, std::string_view body) {
  constexpr std::string_view kKey = "charset=";
  const std::string type = common::to_ascii_lower(common::find_header(headers, "Content-Type").value_or(""));
  const std::size_t at = type.find(kKey);
  if (at == type.npos) return common::to_utf8_lossy(body);
  std::string charset = type.substr(at + kKey.size());
  // For `Text/HTML; Charset="UTF-8"; x=1` this leaves `utf-8; x=1`, and the cut below leaves
  // `utf-8`.
  std::erase(charset, '"');
  return common::to_utf8_lossy(body, charset.substr(0, charset.find_first_of("; ")));
}

Response::~Response() {
  // A moved-from Response holds no transfer and has nothing to give back.
  if (!transfer_) return;
  engine_->recycle(std::move(buffer_));
  engine_->abandon(std::move(transfer_));
}

int Response::status() const { return transfer_->status; }

const Headers& Response::headers() const { return transfer_->headers; }

Async<Result<std::span<char>>> Response::read() {
  auto readable = [this] {
    const auto inbox = transfer_->inbox.lock();
    return !inbox->body.empty() || inbox->ended;
  };
  co_await transfer_->changed.wait_until(readable);

  // Emptied before the swap, the old buffer goes to the engine with its capacity, ready to be
  // filled again. This ends the life of the span from the previous call.
  buffer_.clear();
  const auto inbox = transfer_->inbox.lock();
  std::swap(buffer_, inbox->body);
  // Clearing the flag asks for one resume per pause. The engine only posts the work, so calling it
  // with the inbox locked cannot deadlock.
  if (std::exchange(inbox->paused, false)) engine_->resume(transfer_);
  // Bytes that came before a failure are delivered first; the next call finds the inbox empty and
  // reports the error.
  if (buffer_.empty() && inbox->error) co_return std::unexpected(*inbox->error);
  co_return std::span<char>(buffer_);
}

Async<Result<std::string>> Response::bytes(std::size_t limit) {
  std::string body;
  for (;;) {
    CO_TRY(const std::span<char> piece, co_await read());
    if (piece.empty()) co_return body;
    // The body never exceeds the limit, so the subtraction cannot wrap. With 63 of 64 MiB held, a
    // piece over 1 MiB is refused.
    if (piece.size() > limit - body.size()) {
      co_return std::unexpected(Error::body(fmt::format("the answer is longer than {} MiB", limit >> 20)));
    }
    body.append(piece.data(), piece.size());
  }
}

Async<Result<std::string>> Response::text(std::size_t limit) {
  CO_TRY(const std::string body, co_await bytes(limit));
  co_return decode_text(headers(), body);
}

Async<Result<Response>> Client::send(Request request) const {
  if (!common::is_http_token(request.method)) co_return std::unexpected(Error::builder("invalid method"));
  CO_TRY_VOID(check_headers(request.headers));

  const auto transfer = std::make_shared<Transfer>(std::move(request));
  // Built before the start, so that every early exit from here on abandons the transfer through
  // the destructor.
  Response response(*engine_, transfer);
  engine_->start(transfer);
  auto settled = [&] { return transfer->has_head || transfer->inbox.lock()->ended; };
  co_await transfer->changed.wait_until(settled);
  // The engine sets has_head on success too, so an end without a head always comes with a stored
  // error.
  if (!transfer->has_head) co_return std::unexpected(*transfer->inbox.lock()->error);
  co_return response;
}

Result<BlockingResponse> BlockingClient::send(Request request) const {
  return common::block_on(exchange(std::move(request)));
}

Async<Result<BlockingResponse>> BlockingClient::exchange(Request request) const {
  constexpr auto kTimedOut = "operation timed out";
  // Copied because the request is moved away before a time-out needs its address.
  const std::string url = request.url;
  auto sending = client_.send(std::move(request));
  auto answer = co_await common::with_timeout(timeout_, std::move(sending));
  if (!answer) co_return std::unexpected(Error::sending(Error::Kind::Request, url, kTimedOut));
  CO_TRY(Response response, std::move(*answer));

  auto body = co_await common::with_timeout(timeout_, response.bytes());
  // A time-out here fails only the body; the caller still gets the status and headers.
  if (!body) body.emplace(std::unexpected(Error::decode(kTimedOut)));
  co_return BlockingResponse{response.status(), response.headers(), std::move(*body)};
}

}  // namespace remote::http
