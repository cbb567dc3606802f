#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The freedesktop.org entries through which the desktop starts the program: at login, and for links of its
// schemes.
namespace framework::desktop_entry {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::vector<std::string> exec;  // The program and its arguments, quoted when written.
  std::vector<std::string> mime_types;
  bool no_display = false;
};

// The text of a .desktop file.
std::string format(const Entry& entry);
// One argument of an Exec line, quoted as the Desktop Entry Specification says.
std::string quote_exec_argument(const std::string& argument);

// Writes the file through a temporary one beside it and a rename, so it is never seen half written.
std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, starting the program with "--minimize".
fs::path autostart_path(const std::string& identifier);
// $XDG_DATA_HOME/applications/<identifier>.desktop.
fs::path applications_path(const std::string& identifier);

}  // namespace framework::desktop_entry
