#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/files.h"

// Starting programs with their output in files, and watching them without reaping anyone else's children.
namespace platform {

// Switches of the client itself (a debugging server for its web view, the test harness's automation) that no
// program it starts inherits.
inline constexpr const char* kClientOnlyVariables[] = {"WEBKIT_INSPECTOR_SERVER", "PELLUM_TEST_AUTOMATION"};

struct ProcessBuilder {
  std::string program;  // Searched on PATH when it holds no "/".
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // Over the inherited environment, in order.
  std::filesystem::path working_dir;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::uint32_t creation_flags = 0;  // Windows only.
};

struct ExitStatus {
  std::optional<int> code;  // None when a signal ended it.
  int signal = 0;

  bool success() const { return code == 0; }
  std::string debug() const;
};

// A started program in a process group of its own, reading nothing: its standard input is /dev/null. Any
// thread may wait for it or kill it.
class Child {
 public:
  static common::IoResult<std::shared_ptr<Child>> spawn(const ProcessBuilder& builder);

  Child(pid_t pid, common::File pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  Child(const Child&) = delete;

  pid_t id() const { return pid_; }

  // Waits until it has ended, for at most `limit`; nothing when that passed first. The process stays
  // unreaped, so its id and its group's id cannot be taken by another process meanwhile; one that another
  // thread has reaped meanwhile gives the status that the reaping found.
  common::IoResult<std::optional<ExitStatus>> wait_for_exit(std::optional<common::Duration> limit = {}) const;
  // Collects an ended process; after this it must not be signalled.
  common::IoResult<ExitStatus> reap() const;
  bool reaped() const;

  common::IoResult<> kill_group() const;
  common::IoResult<> kill() const;

 private:
  pid_t pid_;
  common::File pidfd_;
  mutable std::mutex reaping_;
  mutable std::optional<ExitStatus> reaped_;  // Under reaping_.
};

}  // namespace platform
