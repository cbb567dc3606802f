/*
 * Checks the table that build_table() makes, the answers decide() draws from it, and the star
 * patterns of matches(). The totals and the lists of granted and refused commands are fixed here,
 * so a change to the permissions has to be made in these tests too.
 */
#include "framework/access.h"

#include <gmock/gmock.h>

namespace framework::access {
namespace {

// The one caller that the grants fit; the refusals further down change its webview or its local
// flag.
const Caller kFrontend{.webview = "frontend", .window = "main", .local = true};

TEST(Access, HoldsTheSixteenManifestsAndTheirPermissions) {
  const AccessControlTable table = build_table();
  EXPECT_EQ(table.manifests.size(), 16u);
  std::size_t permissions = 0;
  for (const auto& [name, manifest] : table.manifests) permissions += manifest.permissions.size();
  EXPECT_EQ(permissions, 375u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_EQ(table.allowed.size(), 60u);
  EXPECT_THAT(table.opener_urls, testing::ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  for (const auto& [key, grants] : table.allowed) {
    // An assertion that stops the test, since grants[0] below must exist.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_THAT(grants[0].webview_patterns, testing::ElementsAre("frontend"));
    // No window pattern is set, and kFrontend with its window "main" is still let through below.
    EXPECT_TRUE(grants[0].window_patterns.empty());
    EXPECT_TRUE(grants[0].local_only);
  }
}

TEST(Access, GrantsTheFrontendWhatTheUiUsesAndNothingElse) {
  const AccessControlTable table = build_table();
  for (const char* key :
       {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:window|toggle_maximize",
        "plugin:window|close", "plugin:window|is_maximized", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:dialog|open", "plugin:shell|open", "plugin:opener|open_url", "plugin:os|platform",
        "plugin:deep-link|get_current", "plugin:app|version", "plugin:path|join",
        "plugin:webview|webview_size"}) {
    EXPECT_TRUE(decide(table, key, kFrontend)) << key;
  }
  // The entry "plugin:window|close " ends in a blank: keys must match exactly, as the same key
  // without it is granted above.
  for (const char* key :
       {"plugin:window|set_title", "plugin:autostart|enable", "plugin:os|hostname", "plugin:shell|execute",
        "plugin:opener|open_path", "plugin:window|unminimize", "plugin:deep-link|register",
        "plugin:window|close ",
        // In a default set, but not answered by this host.
        "plugin:tray|new", "plugin:menu|popup", "plugin:image|from_path", "plugin:resources|close",
        "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:app|register_listener",
        "plugin:app|bundle_type", "plugin:path|resolve", "plugin:path|resolve_directory"}) {
    // The refusal text repeats the key as it was asked for, trailing blank included.
    EXPECT_EQ(decide(table, key, kFrontend),
              std::unexpected("Command " + std::string(key) + " not allowed by ACL"));
  }
  // Another webview, and a remote page in the right one.
  EXPECT_FALSE(decide(table, "plugin:os|platform", {.webview = "other", .window = "main", .local = true}));
  EXPECT_FALSE(
      decide(table, "plugin:os|platform", {.webview = "frontend", .window = "main", .local = false}));
}

TEST(Access, PatternsMatchWithStars) {
  EXPECT_TRUE(matches("https://*", "https://example.com/a"));
  // A star also matches nothing at all.
  EXPECT_TRUE(matches("mailto:*", "mailto:"));
  EXPECT_FALSE(matches("http://*", "https://x"));
  // The first star takes "b", the second "d".
  EXPECT_TRUE(matches("a*c*e", "abcde"));
  // Without a star the whole text must be equal; a common beginning is not enough.
  EXPECT_FALSE(matches("frontend", "frontend2"));
}

}  // namespace
}  // namespace framework::access
