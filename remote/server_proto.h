#pragma once

#include <optional>
#include <string>

#include "framework/uri_scheme.h"

namespace remote::server_proto {

// The origin of the page that asks, when it is one that may use the schemes that carry the client's
// credentials: the UI, or a page that came through the "server" scheme.
std::optional<std::string> allowed_origin(const framework::UriSchemeRequest& request);

// The "server" scheme: forwards a page's request to the server with the user's web token. Because it lends
// that token, only the UI and the pages that came through this scheme may use it.
common::Async<> handle_server_request(framework::UriSchemeRequest request,
                                      framework::UriSchemeResponder responder);

}  // namespace remote::server_proto
