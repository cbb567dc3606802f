#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the compatibility launch handlers need of the host: the umu launcher and the prefix folders.
namespace client::compat {

namespace fs = std::filesystem;

struct CompatOptions {
  bool linux_host = true;
  std::string search_path;        // As PATH holds it.
  std::vector<fs::path> folders;  // Looked in after the search path, in order.
  fs::path prefix_root;           // The prefixes' folder, pfx in the data root.
};

// The host's values. Each is looked up once, on first use, and then fixed.
class CompatEnvironment {
 public:
  explicit CompatEnvironment(CompatOptions options) : options_(std::move(options)) {}

  // This process's PATH and the usual install folders.
  static CompatOptions system_options(fs::path prefix_root);

  // UMU_AVAILABLE: unset on a host that is not Linux, else whether the launcher was found.
  std::optional<bool> umu_available() const;
  // UMU_LAUNCHER_EXECUTABLE: "umu-run" when it is on the search path, else its path in the first folder
  // that holds it. Nothing is run to find it.
  const std::optional<std::string>& umu_launcher_executable() const;

  // The game's prefix folder; the id must already be safe as one path component.
  fs::path prefix_of(const std::string& game_id) const { return options_.prefix_root / game_id; }

 private:
  CompatOptions options_;
  mutable std::once_flag looked_up_;
  mutable std::optional<std::string> launcher_;
};

}  // namespace client::compat
