#include "edition/edition.h"

#include <cstdlib>

namespace edition {
namespace {

// Read once: a value must not change under a running client.
std::string setting(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  return value && *value ? value : built_in;
}

}  // namespace

#define EDITION_SETTING(name)                                         \
  const std::string& name() {                                         \
    static const std::string value = setting(#name, BUILT_IN_##name); \
    return value;                                                     \
  }

EDITION_SETTING(EDITION_SERVER_URL)
EDITION_SETTING(CONTACTS_API_BASE)
EDITION_SETTING(PARTNER_GAME_ID)
EDITION_SETTING(PELLUM_WEBSITE_ORIGIN)
EDITION_SETTING(PELLUM_WEBSITE_WWW_ORIGIN)
EDITION_SETTING(PELLUM_DOCUMENTATION_URL)
EDITION_SETTING(PELLUM_TROUBLESHOOTING_URL)
EDITION_SETTING(PELLUM_SUPPORT_URL)
EDITION_SETTING(PELLUM_CAPTCHA_SCRIPT_URL)

#undef EDITION_SETTING

}  // namespace edition
