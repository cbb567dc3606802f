/*
 * Checks what the client starts with: the configuration, version and assets that generate_context
 * gathers, how strictly parse_version reads a version, and the order of the plugins that
 * describe_application registers.
 */
#include "src/context.h"

#include "src/run.h"
#include "testing/sandbox_test.h"

namespace pellum_app_lib {
namespace {

using Context = fakes::SandboxTest;

TEST_F(Context, CarriesTheEditionsConfiguration) {
  const ApplicationContext context = generate_context();
  EXPECT_EQ(context.config.identifier, "org.corvane.client");
  EXPECT_EQ(context.config.product_name, "托凡游戏");
  // size() counts bytes: four characters of three UTF-8 bytes each make 12.
  EXPECT_EQ(context.config.product_name.size(), 12u);
  EXPECT_EQ(context.config.version, "0.4.0");
  ASSERT_EQ(context.config.plugins.size(), 1u);
  EXPECT_EQ(context.config.plugins.at("deep-link"), R"({"desktop":{"schemes":["pellum"]}})");
  EXPECT_EQ(deep_link_schemes(), std::vector<std::string>{"pellum"});
  EXPECT_FALSE(context.config.content_security_policy);
  EXPECT_EQ(context.default_window_icon.size(), 4096u);
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 4u);
  EXPECT_EQ(context.package.version.patch, 0u);
  EXPECT_EQ(context.package.authors, "Pellum OSS");
  EXPECT_EQ(context.access.allowed.size(), 60u);
  EXPECT_NE(context.assets->find("/main/index.html"), nullptr);
}

TEST_F(Context, AVersionThatDoesNotParseIsFatal) {
  // Too few parts, a part that is no number, a leading zero and an empty text: each alone must be
  // fatal, not read as some nearby version.
  for (const char* bad : {"0.4", "0.4.x", "01.4.0", ""}) {
    EXPECT_EQ(fatal_message_of([&] { parse_version(bad); }), "called `Result::unwrap()` on an `Err` value")
        << bad;
  }
  const SemanticVersion version = parse_version("1.2.3-rc.1+build");
  // Neither separator is kept: the pre-release ends before the plus sign.
  EXPECT_EQ(version.pre_release, "rc.1");
  EXPECT_EQ(version.build, "build");
}

TEST_F(Context, PluginsStartInTheOrderOfTheirLastRegistration) {
  const framework::AppBuilder builder = describe_application();
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
  // ElementsAre compares the whole list, so a plugin added, dropped or listed twice fails too.
  EXPECT_THAT(names, testing::ElementsAre("opener", "os", "single-instance", "deep-link", "shell", "dialog",
                                          "autostart"));
  EXPECT_EQ(builder.plugins().back().settings, R"({"args":["--minimize"]})");
}

}  // namespace
}  // namespace pellum_app_lib
