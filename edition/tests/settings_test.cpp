#include "edition/settings.h"

#include <boost/json.hpp>

#include "testing/child_process.h"
#include "testing/sandbox_test.h"

namespace edition::settings {
namespace {

namespace fs = std::filesystem;
using testing::IsEmpty;
using testing::Values;
using testing::WithParamInterface;

// One setting given through the environment, and what the check makes of it: nothing for a value it takes.
struct Override {
  const char* name;
  const char* value;
  const char* error;
};

void PrintTo(const Override& c, std::ostream* out) { *out << c.name << '=' << c.value; }

class Check : public fakes::SandboxTest, public WithParamInterface<Override> {};

// Each case is a process of its own, so each reads the settings afresh.
INSTANTIATE_TEST_SUITE_P(
    Edition, Check,
    Values(
        // Plain http only to the loopback host, which is where tests and the demo serve.
        Override{"EDITION_SERVER_URL", "http://127.0.0.1:8080/", nullptr},
        Override{"CONTACTS_API_BASE", "http://localhost:9000/tq_api/", nullptr},
        Override{"PELLUM_WEBSITE_ORIGIN", "http://[::1]:8081", nullptr},
        Override{"PELLUM_SUPPORT_URL", "https://help.example/chat?lang=zh", nullptr},
        Override{"PARTNER_GAME_ID", "6f1c2b9e-3d4a-4e5f-8a7b-1c2d3e4f5a6b", nullptr},
        Override{
            "EDITION_SERVER_URL", "https://play.example:8443",
            R"(EDITION_SERVER_URL must be an https URL of a host and a port, ending in "/", not "https://play.example:8443")"},
        Override{
            "EDITION_SERVER_URL", "http://play.example/",
            R"(EDITION_SERVER_URL must be an https URL of a host and a port, ending in "/", not "http://play.example/")"},
        Override{
            "EDITION_SERVER_URL", "https://play.example/api/",
            R"(EDITION_SERVER_URL must be an https URL of a host and a port, ending in "/", not "https://play.example/api/")"},
        Override{
            "CONTACTS_API_BASE", "https://contacts.example/api/",
            R"(CONTACTS_API_BASE must be an https URL ending in "tq_api/", not "https://contacts.example/api/")"},
        Override{"PARTNER_GAME_ID", "marlow-harbour",
                 R"(PARTNER_GAME_ID must be a game id, a UUID of 36 characters, not "marlow-harbour")"},
        Override{
            "PELLUM_WEBSITE_ORIGIN", "https://site.example/",
            R"(PELLUM_WEBSITE_ORIGIN must be an https origin, with no path, not "https://site.example/")"},
        Override{
            "PELLUM_WEBSITE_WWW_ORIGIN", "https://WWW.site.example",
            R"(PELLUM_WEBSITE_WWW_ORIGIN must be an https origin, with no path, not "https://WWW.site.example")"},
        Override{"PELLUM_DOCUMENTATION_URL", "docs",
                 R"(PELLUM_DOCUMENTATION_URL must be an https URL, not "docs")"},
        Override{"PELLUM_TROUBLESHOOTING_URL", "javascript:alert(1)",
                 R"-(PELLUM_TROUBLESHOOTING_URL must be an https URL, not "javascript:alert(1)")-"},
        // A name that only looks like the loopback host.
        Override{"PELLUM_CAPTCHA_SCRIPT_URL", "http://127.0.0.1.example/c.js",
                 R"(PELLUM_CAPTCHA_SCRIPT_URL must be an https URL, not "http://127.0.0.1.example/c.js")"}));

TEST_P(Check, TakesOrNamesTheSetting) {
  const Override& c = GetParam();
  ::setenv(c.name, c.value, 1);
  const auto checked = check();
  if (c.error) {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  } else {
    EXPECT_TRUE(checked) << checked.error();
  }
}

TEST(Edition, TheBuiltInSettingsPassTheCheck) {
  for (const char* name : {"EDITION_SERVER_URL", "CONTACTS_API_BASE", "PARTNER_GAME_ID",
                           "PELLUM_WEBSITE_ORIGIN", "PELLUM_WEBSITE_WWW_ORIGIN", "PELLUM_DOCUMENTATION_URL",
                           "PELLUM_TROUBLESHOOTING_URL", "PELLUM_SUPPORT_URL", "PELLUM_CAPTCHA_SCRIPT_URL"}) {
    ::unsetenv(name);
  }
  const auto checked = check();
  EXPECT_TRUE(checked) << checked.error();
}

TEST(Edition, ThePageGetsEveryAddressAsAJsonValue) {
  ::setenv("PELLUM_WEBSITE_ORIGIN", "https://site.example", 1);
  ::setenv("PELLUM_WEBSITE_WWW_ORIGIN", "https://www.site.example", 1);
  ::setenv("CONTACTS_API_BASE", "https://contacts.example/tq_api/", 1);
  ::setenv("PELLUM_DOCUMENTATION_URL", "https://docs.example/", 1);
  ::setenv("PELLUM_TROUBLESHOOTING_URL", "https://docs.example/trouble", 1);
  // Quotes and a script end stay text.
  ::setenv("PELLUM_SUPPORT_URL", "https://help.example/\"</script>\\", 1);
  ::setenv("PELLUM_CAPTCHA_SCRIPT_URL", "https://captcha.example/c.js", 1);
  EXPECT_EQ(boost::json::parse(page_edition()),
            (boost::json::object{{"websiteOrigin", "https://site.example"},
                                 {"websiteWwwOrigin", "https://www.site.example"},
                                 {"contactsApiBase", "https://contacts.example/tq_api/"},
                                 {"documentationUrl", "https://docs.example/"},
                                 {"troubleshootingUrl", "https://docs.example/trouble"},
                                 {"supportUrl", "https://help.example/\"</script>\\"},
                                 {"captchaScriptUrl", "https://captcha.example/c.js"}}));
}

class EditionStart : public fakes::SandboxTest {};

// A mistake in the configuration, not a crash: one line on standard error and the code of a configuration
// error, which neither a crash (101) nor a start that could not be handed over (1) ends with.
TEST_F(EditionStart, AWrongSettingStopsTheClientBeforeItStartsAndSaysWhich) {
  ::setenv("PELLUM_WEBSITE_ORIGIN", "https://site.example/", 1);
  // The data root of an earlier start, where a crash report would go.
  fs::create_directories(data_root);
  const fs::path errors = sandbox / "errors";
  fakes::ChildProcess client(
      {"/bin/sh", "-c", R"(exec "$0" 2>"$1")", fakes::built_program("pellum"), errors.string()},
      fakes::ChildProcess::Output::Capture);
  std::vector<std::string> printed;
  while (auto line = client.read_line()) printed.push_back(*line);
  EXPECT_EQ(client.wait().code, 78);

  EXPECT_THAT(printed, IsEmpty());
  EXPECT_EQ(fakes::file_text(errors),
            "invalid edition setting: PELLUM_WEBSITE_ORIGIN must be an https origin, with no path, not "
            "\"https://site.example/\"\n");
  EXPECT_THAT(crash_reports(), IsEmpty());
  // Nothing of the client ran: no log, no database.
  EXPECT_FALSE(fs::exists(data_root / "pellum.log"));
  EXPECT_FALSE(fs::exists(data_root / "pellum.db"));
}

}  // namespace
}  // namespace edition::settings
