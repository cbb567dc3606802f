/*
 * Tests the lookup of request paths, the unpacking of embedded files and the script hashes,
 * against a table made from the fixture page. key_for() turns a lookup into text for comparison,
 * and source() reads the original file that the unpacked bytes must equal. One test builds a small
 * table of its own, to cover a fallback page that the others do without.
 */
#include "framework/assets.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace framework::assets {
namespace {

// The test page's table: framework/tests/fixture_ui under "/main/".
const AssetTable& table = embedded();

// A path without an entry becomes "(none)", so hits and misses fit in one list of strings.
std::string key_for(std::string_view path) {
  const AssetEntry* entry = resolve(table, path);
  return entry ? entry->key : "(none)";
}

std::string source(const std::string& relative) {
  const std::filesystem::path path =
      std::filesystem::path(PELLUM_SOURCE_DIR) / "framework/tests/fixture_ui" / relative;
  // Binary, so the bytes can be compared one by one. A file that cannot be opened gives an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Assets, RequestPathsFallBackToRoutes) {
  // Percent escapes are decoded first: %66 is "f", so that path finds fixture.js, while %zz is no
  // escape and finds nothing. An .html name without a file still counts as a page, but a missing
  // .png does not, nor does anything missing under _nuxt, even "latest" with no extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"main", "/main/index.html"},
      {"/main", "/main/index.html"},
      {"/main/", "/main/index.html"},
      {"/main/settings/", "/main/settings/index.html"},
      {"/main/settings", "/main/settings/index.html"},
      {"/main/fixture.js", "/main/fixture.js"},
      {"/main/%66ixture.js", "/main/fixture.js"},
      {"/main/%zz", "(none)"},
      // Addresses of pages that no file answers get the UI, whose router shows them.
      {"/main/nothing", "/main/index.html"},
      {"/main/library/3f2a/", "/main/index.html"},
      {"/main/library/manual.html", "/main/index.html"},
      {"/", "/main/index.html"},
      {"", "/main/index.html"},
      {"/store", "/main/index.html"},
      // A file that is not there is not found.
      {"/main/_nuxt/missing.js", "(none)"},
      {"/main/_nuxt/builds/latest", "(none)"},
      {"/main/library/pics/cover.png", "(none)"},
      {"/favicon.ico", "(none)"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(key_for(path), key) << path;
}

// The single-page fallback that a build of the UI makes, where there is one.
TEST(Assets, UnknownPagesGetTheUisFallbackShell) {
  // Static, so the lookup function below can use it without a capture.
  static constexpr AssetEntry kEntries[] = {
      {.key = "/main/index.html", .content_type = "text/html; charset=utf-8"},
      {.key = "/main/200.html", .content_type = "text/html; charset=utf-8"},
  };
  const AssetTable shells{.find = [](std::string_view key) -> const AssetEntry* {
                            for (const AssetEntry& entry : kEntries) {
                              if (entry.key == key) return &entry;
                            }
                            return nullptr;
                          },
                          .entries = kEntries};
  const auto key = [&](std::string_view path) {
    const AssetEntry* entry = resolve(shells, path);
    return entry ? entry->key : "(none)";
  };
  // A page with a file of its own keeps it; the 200.html shell is only for the rest.
  EXPECT_STREQ(key("/main"), "/main/index.html");
  EXPECT_STREQ(key("/main/library/3f2a"), "/main/200.html");
  // The fixture table, which is expected to give index.html for "/", shows the other side of this
  // case.
  EXPECT_STREQ(key("/"), "/main/200.html");
  EXPECT_STREQ(key("/main/_nuxt/missing.css"), "(none)");
}

TEST(Assets, UnpackToTheFilesWithTheirTypes) {
  const AssetEntry* page = table.find("/main/index.html");
  // Stops the test here, as the lines below read through the pointer.
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(unpack(table, *page), source("index.html"));
  EXPECT_STREQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(page->compressed);
  const AssetEntry* script = table.find("/main/fixture.js");
  EXPECT_STREQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(unpack(table, *script), source("fixture.js"));
  const AssetEntry* image = table.find("/main/pixel.png");
  ASSERT_NE(image, nullptr);
  // An image is stored as it is while the page is compressed, so unpack() is tested on both kinds.
  EXPECT_FALSE(image->compressed);
  EXPECT_STREQ(image->content_type, "image/png");
  EXPECT_EQ(unpack(table, *image), source("pixel.png"));
  // Identical files share one stream.
  EXPECT_EQ(page->offset, table.find("/main/settings/index.html")->offset);
}

TEST(Assets, HashEveryScriptAndThePagesInlineScripts) {
  const auto hashes = script_hashes(table, "/main/index.html");
  ASSERT_EQ(table.script_hashes.size(), 1u);
  // A SHA-256 hash has 32 bytes, which in Base64 are 43 characters and one "=". The single quotes
  // belong to the form that a Content-Security-Policy expects.
  EXPECT_THAT(hashes[0], testing::MatchesRegex("'sha256-[A-Za-z0-9+/]{43}='"));
  // The one hash of the whole table, then those of the page's own inline scripts.
  EXPECT_EQ(hashes.size(), 1u + table.find("/main/index.html")->inline_hash_count);
}

}  // namespace
}  // namespace framework::assets
