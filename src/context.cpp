#include "src/context.h"

namespace pellum_app_lib {

std::vector<std::string> deep_link_schemes() { return {"pellum"}; }

}  // namespace pellum_app_lib
