#pragma once

#include <functional>
#include <string>

#include "common/async.h"
#include "common/headers.h"

namespace framework {

struct UriSchemeRequest {
  std::string method = "GET";
  std::string uri;
  common::Headers headers;
  std::string body;
  // The origin of the top-level page in the webview that asks; empty when the backend does not know it.
  std::string webview_origin;
};

struct UriSchemeResponse {
  int status = 200;
  common::Headers headers;
  std::string body;
};

// Answers one request exactly once. If it is dropped unused, the page gets a 500 instead of waiting for ever.
class UriSchemeResponder {
 public:
  using Deliver = std::function<void(UriSchemeResponse)>;

  explicit UriSchemeResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
  UriSchemeResponder(UriSchemeResponder&& other) noexcept
      : deliver_(std::exchange(other.deliver_, nullptr)) {}
  ~UriSchemeResponder();

  void respond(UriSchemeResponse response);

 private:
  Deliver deliver_;
};

using UriSchemeHandler = std::function<common::Async<>(UriSchemeRequest, UriSchemeResponder)>;

}  // namespace framework
