#include <cstdlib>

#include "common/text.h"
#include "database/file.h"

// Whatever is accepted must survive being saved and loaded again.
extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  using namespace database::interface;
  if (!common::is_utf8({data, size})) return 0;
  if (const auto database = read_database_text({data, size})) {
    const std::string written = write_database_text(*database).value();
    if (write_database_text(read_database_text(written).value()) != written) std::abort();
  }
  return 0;
}
