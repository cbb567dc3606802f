// Build-time tool: writes the UI's typed side of the command and event tables.
//
//   ui_types [<file>]
//
// writes the TypeScript module to <file> when its text differs (so the UI's build sees no change otherwise),
// or to the standard output.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/ui_types/ui_types.h"

int main(int argc, char** argv) {
  const auto text = ui_types::module();
  if (!text) {
    std::cerr << "ui_types: " << text.error() << '\n';
    return 1;
  }
  if (argc < 2) {
    std::cout << *text;
    return 0;
  }
  std::stringstream before;
  before << std::ifstream(argv[1], std::ios::binary).rdbuf();
  if (before.str() == *text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  if (!out) {
    std::cerr << "ui_types: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
