/*
 * Checks the command table from two sides. One test searches the UI's sources for invoke calls and
 * requires each name to be in the table or on the list of left-out ones. The other compares the
 * whole table, names and places of execution, with a written copy, so a change to a command has to
 * be made in both.
 */
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "src/commands/dispatcher.h"
#include "testing/sandbox.h"

namespace pellum_app_lib::dispatcher {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// What the compatibility page calls and the client leaves out.
const std::set<std::string> kLeftOut = {"fetch_proton_paths", "add_proton_layer", "remove_proton_layer",
                                        "set_default"};

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const Command& command : commands()) names.emplace(command.name);
  return names;
}

// The application's command names in each invoke(...) call of the UI's sources; "plugin:" ones are the
// framework's.
std::set<std::string> names_the_ui_invokes() {
  // Matches invoke( and invoke<Type>( up to and including the parenthesis, so the end of the match
  // is the start of the first argument.
  const std::regex call(R"(\binvoke\s*(<[^()]*>)?\s*\()");
  // Finds every quoted text in the argument, so both names in ready ? "a" : "b" are collected.
  const std::regex quoted(R"(["'`]([^"'`]*)["'`])");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(PELLUM_SOURCE_DIR "/frontend/app")) {
    const std::string extension = entry.path().extension();
    if (extension != ".ts" && extension != ".vue") continue;
    // The text needs a name of its own because the regex iterators refer into it; the same holds
    // for the argument below.
    const std::string text = fakes::file_text(entry.path());
    for (auto found = std::sregex_iterator(text.begin(), text.end(), call); found != std::sregex_iterator();
         ++found) {
      // The first argument: up to a comma or the closing parenthesis at the call's own depth.
      std::size_t at = found->position() + found->length();
      // Commas inside nested calls do not end the argument: in invoke(pick(a, "b"), c) the depth
      // is 1 at the first comma and 0 again at the second, which leaves pick(a, "b").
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
  // Guards against a search that finds nothing, with which the loop below would pass without
  // checking a name.
  ASSERT_THAT(invoked, IsSupersetOf({"fetch_state", "pause_downloads", "resume_downloads"}));
  for (const std::string& name : invoked) {
    EXPECT_TRUE(handled.contains(name) || kLeftOut.contains(name)) << name;
  }
  // A left-out command that gains a handler must leave the list, or this fails.
  for (const std::string& name : kLeftOut) EXPECT_FALSE(handled.contains(name)) << name;
}

TEST(CommandDrift, TheTableHoldsTheFortyOneCommandsEachInItsPlace) {
  using enum Runs;
  // Main commands that wait on the network run off the main loop.
  const std::map<std::string, Runs> expected = {
      {"quit", Task},
      {"open_fs", Main},
      {"sign_out", Main},
      {"login_qr", Task},
      {"kill_game", Main},
      {"use_remote", Task},
      {"fetch_game", Task},
      {"fetch_state", Main},
      {"cancel_game", Task},
      {"launch_game", Task},
      {"gen_pellum_url", Main},
      {"check_online", Task},
      {"auth_initiate", OffLoop},
      {"retry_connect", Task},
      {"fetch_library", Task},
      {"download_game", Task},
      {"fetch_settings", Main},
      {"login_password", Task},
      {"uninstall_game", Main},
      {"update_settings", Main},
      {"resume_download", Task},
      {"pause_downloads", Task},
      {"contacts_session", Task},
      {"add_download_dir", Main},
      {"resume_downloads", Task},
      {"toggle_autostart", Main},
      {"fetch_system_data", Main},
      {"fetch_pellum_object", OffLoop},
      {"fetch_game_status", Main},
      {"open_process_logs", Main},
      {"auth_initiate_code", OffLoop},
      {"contacts_directory", Task},
      {"get_launch_options", Main},
      {"delete_download_dir", Main},
      {"get_process_handlers", Main},
      {"get_autostart_enabled", Main},
      {"move_download_in_queue", Task},
      {"manual_recieve_handshake", Task},
      {"fetch_download_dir_stats", Main},
      {"update_game_configuration", Main},
      {"fetch_game_version_options", Task},
  };
  // A map drops repeated keys, so this size also shows that no name is listed twice above.
  ASSERT_EQ(expected.size(), 41u);
  std::map<std::string, Runs> table;
  for (const Command& command : commands()) table.emplace(command.name, command.runs);
  // emplace keeps the first of two equal names, so a command registered twice shows up only as
  // this difference in size.
  EXPECT_EQ(commands().size(), table.size());
  // Equality covers missing names, extra names and a changed place of execution at once.
  EXPECT_EQ(table, expected);
}

}  // namespace
}  // namespace pellum_app_lib::dispatcher
