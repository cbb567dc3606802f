/*
 * Finds the umu launcher by examining files alone. The search path is tried first, then the fixed
 * folders in order, and the first hit is kept in launcher_. Both lookups share that single search,
 * so their answers agree for as long as the object lives.
 */
#include "client/compat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/log.h"
#include "common/text.h"

namespace client::compat {
namespace {

constexpr common::Logger logger{"client::compat"};
constexpr std::string_view kLauncher = "umu-run";

bool is_executable_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool on_search_path(std::string_view search_path) {
  // With `<=` the last entry needs no colon after it: for "/a:/b" `at` goes 0, 3, 6, and 6 is past
  // the size of 5.
  for (std::size_t at = 0; at <= search_path.size();) {
    std::size_t end = search_path.find(':', at);
    if (end == search_path.npos) end = search_path.size();
    // An empty entry means the current folder, which is not where a launcher is looked for.
    const std::string_view folder = search_path.substr(at, end - at);
    if (!folder.empty() && is_executable_file(fs::path(folder) / kLauncher)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

CompatOptions CompatEnvironment::system_options(fs::path prefix_root) {
  // getenv gives null for an unset PATH, and a std::string must not be built from null.
  const char* path = std::getenv("PATH");
  return {true,
          path ? path : "",
          {"/app/share", "/usr/local/share", "/usr/share", "/opt"},
          std::move(prefix_root)};
}

std::optional<bool> CompatEnvironment::umu_available() const {
  if (!options_.linux_host) return std::nullopt;
  return umu_launcher_executable().has_value();
}

const std::optional<std::string>& CompatEnvironment::umu_launcher_executable() const {
  // Concurrent first callers wait here for the one search. Nothing writes launcher_ afterwards, so
  // it is read without a lock.
  std::call_once(looked_up_, [this] {
    if (on_search_path(options_.search_path)) {
      launcher_ = std::string(kLauncher);
    } else {
      for (const fs::path& folder : options_.folders) {
        if (is_executable_file(folder / kLauncher)) {
          launcher_ = (folder / kLauncher).string();
          break;
        }
      }
    }
    logger.info("{}", launcher_ ? "Some(" + common::debug_quoted(*launcher_) + ")" : "None");
  });
  return launcher_;
}

}  // namespace client::compat
