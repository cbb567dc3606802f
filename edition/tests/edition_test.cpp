#include "edition/edition.h"

#include <cstdlib>

#include "testing/sandbox_test.h"

namespace edition {
namespace {

// Every setting with the value built into this build (the test is built with the same values).
const struct {
  const char* name;
  const std::string& (*value)();
  const char* built_in;
} kSettings[] = {
    {"EDITION_SERVER_URL", EDITION_SERVER_URL, BUILT_IN_EDITION_SERVER_URL},
    {"CONTACTS_API_BASE", CONTACTS_API_BASE, BUILT_IN_CONTACTS_API_BASE},
    {"PARTNER_GAME_ID", PARTNER_GAME_ID, BUILT_IN_PARTNER_GAME_ID},
    {"PELLUM_WEBSITE_ORIGIN", PELLUM_WEBSITE_ORIGIN, BUILT_IN_PELLUM_WEBSITE_ORIGIN},
    {"PELLUM_WEBSITE_WWW_ORIGIN", PELLUM_WEBSITE_WWW_ORIGIN, BUILT_IN_PELLUM_WEBSITE_WWW_ORIGIN},
    {"PELLUM_DOCUMENTATION_URL", PELLUM_DOCUMENTATION_URL, BUILT_IN_PELLUM_DOCUMENTATION_URL},
    {"PELLUM_TROUBLESHOOTING_URL", PELLUM_TROUBLESHOOTING_URL, BUILT_IN_PELLUM_TROUBLESHOOTING_URL},
    {"PELLUM_SUPPORT_URL", PELLUM_SUPPORT_URL, BUILT_IN_PELLUM_SUPPORT_URL},
    {"PELLUM_CAPTCHA_SCRIPT_URL", PELLUM_CAPTCHA_SCRIPT_URL, BUILT_IN_PELLUM_CAPTCHA_SCRIPT_URL},
};

// Each test is a process of its own, so each reads the settings afresh.
TEST(Edition, WithoutTheEnvironmentEverySettingIsTheBuiltInValue) {
  for (const auto& setting : kSettings) ::unsetenv(setting.name);
  // An empty variable counts as none.
  ::setenv("PELLUM_WEBSITE_ORIGIN", "", 1);
  for (const auto& setting : kSettings) {
    EXPECT_EQ(setting.value(), setting.built_in) << setting.name;
    EXPECT_FALSE(setting.value().empty()) << setting.name;
  }
}

TEST(Edition, AVariableOfTheSameNameOverridesEachSettingOnceForGood) {
  for (const auto& setting : kSettings)
    ::setenv(setting.name, (std::string("from ") + setting.name).c_str(), 1);
  for (const auto& setting : kSettings) EXPECT_EQ(setting.value(), std::string("from ") + setting.name);
  // Read once: a later change of the environment changes nothing.
  for (const auto& setting : kSettings) ::setenv(setting.name, "later", 1);
  for (const auto& setting : kSettings) EXPECT_EQ(setting.value(), std::string("from ") + setting.name);
}

}  // namespace
}  // namespace edition
