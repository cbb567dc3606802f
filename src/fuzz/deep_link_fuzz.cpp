#include <cstdlib>

#include "src/handshake.h"

// A payload from any program: whatever it holds, a path comes out only for a handshake link, and it is a
// path.
extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  const auto path = pellum_app_lib::deep_link_handshake_path({data, size});
  if (path && !path->starts_with('/')) std::abort();
  return 0;
}
