/*
 * Passes on the first response only; a responder destroyed unanswered sends a 500.
 */
#include "framework/uri_scheme.h"

namespace framework {

UriSchemeResponder::~UriSchemeResponder() { respond({.status = 500}); }

void UriSchemeResponder::respond(UriSchemeResponse response) {
  // Emptied before the call, so a nested respond() does nothing.
  if (const Deliver deliver = std::exchange(deliver_, nullptr)) deliver(std::move(response));
}

}  // namespace framework
