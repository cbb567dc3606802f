/*
 * Gives a test a throwaway folder, points the process's environment at it, and writes and reads
 * files there. The environment has to be set before the code that reads it runs and before
 * children start, since a child gets a copy. The file helpers turn error results into exceptions,
 * so a failed read is never mistaken for an empty file.
 */
#include "testing/sandbox.h"

#include <cstdlib>
#include <utility>

#include "common/files.h"

namespace fakes {

TempDir::TempDir() {
  // Symbolic links in the temporary path are resolved first, so that paths below it compare equal
  // to ones a program has resolved itself.
  std::string pattern = fs::canonical(fs::temp_directory_path()) / "pellum-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so the buffer must be writable and is
  // read only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of a destructor,
  // which would terminate the process.
  fs::remove_all(path_, ignored);
}

void enter_sandbox(const fs::path& folder) {
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  ::setenv("HOME", (folder / "home").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "bus").native()).c_str(), 1);
  ::setenv("no_proxy", "*", 1);
  ::unsetenv("FORCE_ENABLE_DEPOTS");
  // The edition's services are never reached from here: where a test does not name its own server, the
  // edition's addresses are of a domain that never resolves. What a parent process set is kept.
  for (const auto& [name, value] : {std::pair{"EDITION_SERVER_URL", "https://play.test:8443/"},
                                    {"CONTACTS_API_BASE", "https://contacts.test/tq_api/"},
                                    {"PELLUM_WEBSITE_ORIGIN", "https://site.test"},
                                    {"PELLUM_WEBSITE_WWW_ORIGIN", "https://www.site.test"},
                                    {"PELLUM_DOCUMENTATION_URL", "https://docs.test/"},
                                    {"PELLUM_TROUBLESHOOTING_URL", "https://docs.test/troubleshooting"},
                                    {"PELLUM_SUPPORT_URL", "https://support.test/chat"},
                                    {"PELLUM_CAPTCHA_SCRIPT_URL", "https://captcha.test/captcha.js"}}) {
    ::setenv(name, value, 0);
  }
}

void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  if (const auto written = common::write_file(path, bytes); !written) {
    throw std::system_error(written.error().code, path);
  }
}

std::string file_text(const fs::path& path) {
  auto bytes = common::read_file(path);
  if (!bytes) throw std::system_error(bytes.error().code, path);
  return std::move(*bytes);
}

std::map<std::string, std::string> file_texts(const fs::path& folder) {
  std::map<std::string, std::string> texts;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder);
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be left out. An empty folder yields no entry.
    if (entry.is_symlink()) {
      texts[name] = "link to " + fs::read_symlink(entry.path()).native();
    } else if (!entry.is_directory()) {
      texts[name] = file_text(entry.path());
    }
  }
  return texts;
}

}  // namespace fakes
