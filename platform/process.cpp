/*
 * Starts a program in its own process group with a filtered environment, then follows it through a
 * pidfd. That descriptor becomes readable when the process ends, so waiting is a poll that leaves
 * the process unreaped; reaping is a separate step that stores the status. A mutex guards the
 * stored status, so a waiter that comes after the reaping reads it instead of asking the kernel.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/try.h"

namespace platform {
namespace {

using common::IoError;
using common::IoResult;

// The posix_spawn functions return the error number itself instead of setting errno.
IoResult<> check(int error) {
  if (error) return std::unexpected(IoError::from({error, std::generic_category()}));
  return {};
}

IoResult<> check_result(int status) {
  if (status < 0) return std::unexpected(IoError::from_errno());
  return {};
}

bool holds_nul(std::string_view text) { return text.find('\0') != text.npos; }

std::vector<std::string> environment_of(const ProcessBuilder& builder) {
  std::vector<std::string> entries;
  // The "=" must follow the name directly, so PATH matches PATH=/bin but not PATHS=/bin.
  const auto named = [](const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (std::ranges::none_of(kClientOnlyVariables, [&](const char* name) { return named(text, name); }))
      entries.push_back(text);
  }
  for (const auto& [name, value] : builder.env) {
    // Erasing before adding leaves one entry per name, the last given: CHANGED set to first and
    // then to new yields only CHANGED=new.
    std::erase_if(entries, [&](const std::string& entry) { return named(entry, name); });
    entries.push_back(name + '=' + value);
  }
  return entries;
}

// The pointers lead into `texts`, which must outlive them unchanged. The null at the end marks the
// end of the list for exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status};
  return {std::nullopt, info.si_status};
}

}  // namespace

std::string ExitStatus::debug() const {
  if (code) return fmt::format("exit status: {}", *code);
  const char* name = sigabbrev_np(signal);
  return fmt::format("signal: {} (SIG{})", signal, name ? name : "?");
}

IoResult<std::shared_ptr<Child>> Child::spawn(const ProcessBuilder& builder) {
  const auto invalid = [] { return std::unexpected(IoError::other("nul byte found in provided data")); };
  // C strings end at the first zero byte, so a text holding one would reach the program cut short.
  if (holds_nul(builder.program) || holds_nul(builder.working_dir.native())) return invalid();
  std::vector<std::string> arguments{builder.program};
  arguments.insert(arguments.end(), builder.args.begin(), builder.args.end());
  for (const std::string& word : arguments) {
    if (holds_nul(word)) return invalid();
  }
  for (const auto& [name, value] : builder.env) {
    if (holds_nul(name) || holds_nul(value)) return invalid();
    if (name.empty() || name.find('=') != name.npos) {
      return std::unexpected(IoError::other(fmt::format("invalid environment variable name '{}'", name)));
    }
  }
  std::vector<std::string> environment = environment_of(builder);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  // Blocked and ignored signals survive exec, so the mask is emptied and the dispositions are
  // reset to their defaults.
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which kill_group()
  // relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The actions run in the child in the order added. The output descriptors must be duplicated
  // before everything from 3 up is closed, which would take them away.
  int error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (builder.stdout_fd >= 0 && !error)
    error = posix_spawn_file_actions_adddup2(&actions, builder.stdout_fd, STDOUT_FILENO);
  if (builder.stderr_fd >= 0 && !error)
    error = posix_spawn_file_actions_adddup2(&actions, builder.stderr_fd, STDERR_FILENO);
  // The program gets its standard streams and nothing else of ours: not the server connection, nor a
  // listening socket that would keep its port bound after we end, whether or not it was opened close-on-exec.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!builder.working_dir.empty() && !error)
    error = posix_spawn_file_actions_addchdir_np(&actions, builder.working_dir.c_str());

  pid_t pid = 0;
  if (!error) {
    error = ::posix_spawnp(&pid, builder.program.c_str(), &actions, &attributes,
                           pointers_to(arguments).data(), pointers_to(environment).data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  TRY_VOID(check(error));

  // Through syscall(2): the C library of Debian 12 declares its wrappers without C linkage.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Saved before kill and waitpid can overwrite errno. The child is then ended and collected,
    // since without a pidfd no Child could watch it.
    const IoError failure = IoError::from_errno();
    ::kill(pid, SIGKILL);
    TEMP_FAILURE_RETRY(::waitpid(pid, nullptr, 0));
    return std::unexpected(failure);
  }
  return std::make_shared<Child>(pid, common::File(pidfd));
}

IoResult<std::optional<ExitStatus>> Child::wait_for_exit(std::optional<common::Duration> limit) const {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + limit.value_or(common::Duration::zero());
  for (;;) {
    int timeout = -1;
    if (limit) {
      // Rounding up turns a last 0.4 ms into 1 ms instead of a busy loop of zero timeouts. The cap
      // of a minute keeps the value within int; a longer limit takes several rounds.
      const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
      timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
    }
    pollfd ready{pidfd_.descriptor(), POLLIN, 0};
    const int count = ::poll(&ready, 1, timeout);
    if (count < 0 && errno == EINTR) continue;
    TRY_VOID(check_result(count));
    if (count > 0) break;
    if (steady_clock::now() >= deadline) return std::nullopt;
  }
  // Taken only after the poll, so a long wait does not hold up reap(). Once the process is reaped
  // waitid would fail, hence the stored status is tried first; WNOWAIT keeps this call from
  // reaping.
  const std::scoped_lock lock(reaping_);
  if (reaped_) return *reaped_;
  siginfo_t info{};
  TRY_VOID(check_result(TEMP_FAILURE_RETRY(
      ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.descriptor()), &info, WEXITED | WNOWAIT))));
  return status_of(info);
}

IoResult<ExitStatus> Child::reap() const {
  const std::scoped_lock lock(reaping_);
  if (reaped_) return *reaped_;
  siginfo_t info{};
  TRY_VOID(check_result(
      TEMP_FAILURE_RETRY(::waitid(P_PIDFD, static_cast<id_t>(pidfd_.descriptor()), &info, WEXITED))));
  reaped_ = status_of(info);
  return *reaped_;
}

bool Child::reaped() const {
  const std::scoped_lock lock(reaping_);
  return reaped_.has_value();
}

// The negative id addresses the whole group by number, so it is right only while the leader is
// unreaped. kill() goes through the pidfd and reaches just the one process.
IoResult<> Child::kill_group() const { return check_result(::kill(-pid_, SIGKILL)); }

IoResult<> Child::kill() const {
  return check_result(
      static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_.descriptor(), SIGKILL, nullptr, 0)));
}

}  // namespace platform
