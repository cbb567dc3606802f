#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/compat.h"
#include "database/models.h"
#include "platform/process.h"
#include "process/error.h"
#include "process/parser.h"

namespace process {

using database::Database;
using database::DownloadableMetadata;
using database::GameVersion;
using database::Platform;

inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;

// How a launch command line is started on one host for one target. Stateless.
class ProcessHandler {
 public:
  virtual ~ProcessHandler() = default;

  // `working_dir` and the paths the handler computes pass through `literal`, so their braces stay text.
  virtual ProcessResult<std::string> transform_command(const DownloadableMetadata& meta, std::string line,
                                                       const GameVersion& version,
                                                       std::string_view working_dir, const Database& db,
                                                       LiteralTexts& literal) const = 0;
  virtual bool is_available(const Database& db, Platform target) const = 0;
  virtual void configure_process(platform::ProcessBuilder& process) const = 0;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
};

struct ProcessHandlerEntry {
  Platform host;
  Platform target;
  std::unique_ptr<const ProcessHandler> handler;
};

// The nine handlers, in the order in which they are preferred.
std::vector<ProcessHandlerEntry> build_process_handlers(
    std::shared_ptr<const client::compat::CompatEnvironment> compat);

ProcessError invalid_game_id(std::string_view game_id);

enum class WindowsLaunchMode : std::uint8_t { Direct = 0, Cmd = 1, PowerShell = 2, Auto = 255 };

// A Windows command line started directly, through cmd or through PowerShell.
ProcessResult<std::string> wrap_windows_command(std::string_view line, std::string_view install_dir,
                                                WindowsLaunchMode mode);

}  // namespace process
