#pragma once

#include "framework/uri_scheme.h"

namespace remote::server_proto {

// The "server" scheme: forwards a page's request to the server with the user's web token. Because it lends
// that token, only the UI and the pages that came through this scheme may use it.
common::Async<> handle_server_request(framework::UriSchemeRequest request,
                                      framework::UriSchemeResponder responder);

}  // namespace remote::server_proto
