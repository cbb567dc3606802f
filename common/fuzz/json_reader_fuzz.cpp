#include <cstdlib>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/tests/sample_record.h"

// Whatever is accepted must survive being written and read again.
extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  using namespace common::json;
  if (const auto value = read<sample::Sample>({data, size})) {
    const std::string written = write(*value);
    if (write(read<sample::Sample>(written).value()) != written) std::abort();
  }
  // Only that an internally tagged union reads without harm, wherever its tag stands.
  static_cast<void>(read<sample::Shape>({data, size}));
  return 0;
}
