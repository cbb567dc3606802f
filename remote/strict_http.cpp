#include "remote/strict_http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/on_blocking_pool.h"
#include "common/owned.h"
#include "remote/http_engine.h"
#include "remote/tls.h"

namespace remote::strict_http {
namespace {

// Far beyond any answer of these services; more is refused rather than held in memory.
constexpr std::size_t kMaxBodySize = 16 << 20;

std::atomic<std::chrono::milliseconds> timeout{kWholeRequestTimeout};

struct Exchange {
  common::Headers headers;
  std::string body;
};

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
  return text.substr(0, text.find_last_not_of(kBlank) + 1);
}

// Also sees interim heads (100 Continue), which start over.
size_t on_header_line(char* data, size_t, size_t size, Exchange* exchange) {
  const std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    exchange->headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != line.npos) {
    exchange->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return size;
}

size_t on_body(char* data, size_t, size_t size, Exchange* exchange) {
  std::string& body = exchange->body;
  if (body.size() + size > kMaxBodySize) return CURL_WRITEFUNC_ERROR;
  body.append(data, size);
  return size;
}

bool headers_are_sound(const common::Headers& headers) {
  // curl would send a value with a line break as it is, and the rest would become a header of its own.
  return std::ranges::all_of(headers, [](const common::Header& header) {
    return common::is_http_token(header.first) && common::is_header_value(header.second);
  });
}

std::expected<Response, Failure> perform(const Request& request) {
  auto roots = tls::make_trust_store({});
  const common::Owned<CURL, curl_easy_cleanup> easy(curl_easy_init());
  if (!roots || !easy) return std::unexpected(Failure::Build);
  if (!headers_are_sound(request.headers)) return std::unexpected(Failure::Send);

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  http::open_sockets_close_on_exec(handle);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.load().count()));
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, roots->get());
  curl_easy_setopt(
      handle, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* context, void* store) {
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
        return CURLE_OK;
      });

  if (request.method == "POST" || request.body) {
    // curl reads the body while it sends, from the request's own bytes.
    static const std::string kNone;
    const std::string& body = request.body ? *request.body : kNone;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  common::Owned<curl_slist, curl_slist_free_all> lines;
  const auto add_line = [&lines](const std::string& line) {
    lines.reset(curl_slist_append(lines.release(), line.c_str()));
  };
  // To curl, "Name;" is a header with an empty value and "Name:" switches off one of its own.
  for (const auto& [name, value] : request.headers)
    add_line(value.empty() ? name + ';' : name + ": " + value);
  for (const std::string name : {"Expect", "Content-Type"}) {
    if (!common::find_header(request.headers, name)) add_line(name + ':');
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines.get());

  Exchange exchange;
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // A head without the whole body is still an answer.
  if (code != CURLE_OK && status < 200) return std::unexpected(Failure::Send);
  Response response{static_cast<int>(status), std::move(exchange.headers), std::nullopt};
  if (code == CURLE_OK) response.body = std::move(exchange.body);
  return response;
}

}  // namespace

common::Async<std::expected<Response, Failure>> send(Request request) {
  return common::on_blocking_pool<std::expected<Response, Failure>>(
      [request = std::move(request)] { return perform(request); });
}

void override_timeout(std::chrono::milliseconds replacement) { timeout = replacement; }

}  // namespace remote::strict_http
