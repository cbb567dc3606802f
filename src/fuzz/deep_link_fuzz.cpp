#include <cstdlib>

#include "src/handshake.h"

// A payload from any program: reading it must neither crash nor trip the sanitizers.
extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  static_cast<void>(pellum_app_lib::deep_link_handshake_path({data, size}));
  return 0;
}
