#include <cstdlib>

#include "process/parser.h"

// A parsed command survives being written and parsed again, and any text can serve as a template.
extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  using namespace process;
  const std::string_view line(data, size);
  for (const PathFlavour flavour : {PathFlavour::Posix, PathFlavour::Windows}) {
    if (const auto command = parse_launch_command(line, flavour)) {
      if (parse_launch_command(command->to_command_line(), flavour) != *command) std::abort();
    }
  }
  static_cast<void>(
      fill_launch_template(line, build_template_variables("game {dir}", "/g", "game", "/g/game")));
  return 0;
}
