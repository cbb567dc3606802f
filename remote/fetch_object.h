#pragma once

#include "framework/uri_scheme.h"

namespace remote::fetch_object {

// The "object" scheme: a server object by its id. It comes from the cache for a day, then from the server,
// and from the cache again, however old, when the server cannot be reached.
common::Async<> fetch_object(framework::UriSchemeRequest request, framework::UriSchemeResponder responder);

}  // namespace remote::fetch_object
