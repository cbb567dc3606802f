#include "framework/desktop_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/thread_rules.h"
#include "platform/host.h"

namespace framework::desktop_entry {

namespace {

fs::path xdg_folder(const char* variable, const char* fallback) {
  if (const char* set = std::getenv(variable); set && *set == '/') return set;
  return platform::home_dir().value_or(fs::temp_directory_path()) / fallback;
}

}  // namespace

std::string quote_exec_argument(const std::string& argument) {
  // Inside double quotes, the characters " ` $ and \ take a backslash; "%" is doubled as a field code.
  // The Exec value is a string value too, whose own escaping doubles every backslash.
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '\n') {
      quoted += "\\n";
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

std::string format(const Entry& entry) {
  std::string exec;
  for (const std::string& argument : entry.exec)
    exec += (exec.empty() ? "" : " ") + quote_exec_argument(argument);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + entry.name + "\nExec=" + exec + "\n";
  if (!entry.mime_types.empty()) {
    text += "MimeType=";
    for (const std::string& type : entry.mime_types) text += type + ";";
    text += "\n";
  }
  if (entry.no_display) text += "NoDisplay=true\n";
  text += "Terminal=false\n";
  return text;
}

std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text) {
  common::expect_may_block("a desktop entry written");
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(error.message());
  const fs::path temporary = path.string() + ".tmp-" + std::to_string(std::random_device()());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  std::string_view rest = text;
  bool written = true;
  while (written && !rest.empty()) {
    const ssize_t put = ::write(fd, rest.data(), rest.size());
    written = put > 0 || (put < 0 && errno == EINTR);
    if (put > 0) rest.remove_prefix(static_cast<std::size_t>(put));
  }
  written = written && ::fsync(fd) == 0;
  const std::string failure = written ? "" : std::strerror(errno);
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string message = failure.empty() ? std::strerror(errno) : failure;
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  }
  return {};
}

fs::path autostart_path(const std::string& identifier) {
  return xdg_folder("XDG_CONFIG_HOME", ".config") / "autostart" / (identifier + ".desktop");
}

fs::path applications_path(const std::string& identifier) {
  return xdg_folder("XDG_DATA_HOME", ".local/share") / "applications" / (identifier + ".desktop");
}

}  // namespace framework::desktop_entry
