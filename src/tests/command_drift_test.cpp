#include <fstream>
#include <regex>
#include <set>

#include "src/dispatcher.h"
#include "testing/sandbox.h"

namespace pellum_app_lib::dispatcher {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// What the compatibility page calls and the client leaves out.
const std::set<std::string> kLeftOut = {"fetch_proton_paths", "add_proton_layer", "remove_proton_layer",
                                        "set_default"};

// Commands whose code has not landed yet. Whoever adds a row removes the name here.
const std::set<std::string> kNotYetWired = {};

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const Command& command : commands()) names.emplace(command.name);
  return names;
}

// The application's command names in each invoke(...) call of the UI's sources; "plugin:" ones are the
// framework's.
std::set<std::string> names_the_ui_invokes() {
  const std::regex call(R"(\binvoke\s*(<[^()]*>)?\s*\()");
  const std::regex quoted(R"(["'`]([^"'`]*)["'`])");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(PELLUM_SOURCE_DIR "/frontend/app")) {
    const std::string extension = entry.path().extension();
    if (extension != ".ts" && extension != ".vue") continue;
    const std::string text = fakes::file_text(entry.path());
    for (auto found = std::sregex_iterator(text.begin(), text.end(), call); found != std::sregex_iterator();
         ++found) {
      // The first argument: up to a comma or the closing parenthesis at the call's own depth.
      std::size_t at = found->position() + found->length();
      int depth = 0;
      const std::size_t start = at;
      for (; at < text.size() && !(depth == 0 && (text[at] == ',' || text[at] == ')')); ++at) {
        depth += text[at] == '(' ? 1 : text[at] == ')' ? -1 : 0;
      }
      const std::string argument = text.substr(start, at - start);
      for (auto name = std::sregex_iterator(argument.begin(), argument.end(), quoted);
           name != std::sregex_iterator(); ++name) {
        if (!(*name)[1].str().starts_with("plugin:")) names.insert((*name)[1].str());
      }
    }
  }
  return names;
}

TEST(CommandDrift, EveryCommandTheUiInvokesIsHandled) {
  const std::set<std::string> handled = table_names();
  const std::set<std::string> invoked = names_the_ui_invokes();
  ASSERT_THAT(invoked, IsSupersetOf({"fetch_state", "pause_downloads", "resume_downloads"}));
  for (const std::string& name : invoked) {
    EXPECT_TRUE(handled.contains(name) || kLeftOut.contains(name) || kNotYetWired.contains(name)) << name;
  }
  for (const std::string& name : kLeftOut) EXPECT_FALSE(handled.contains(name)) << name;
}

TEST(CommandDrift, TheTableGrowsTowardsTheFortyOneCommands) {
  const std::set<std::string> handled = table_names();
  EXPECT_EQ(handled.size(), commands().size());
  for (const std::string& name : kNotYetWired)
    EXPECT_FALSE(handled.contains(name)) << name << " is wired now";
  EXPECT_EQ(handled.size() + kNotYetWired.size(), 41u);
}

}  // namespace
}  // namespace pellum_app_lib::dispatcher
