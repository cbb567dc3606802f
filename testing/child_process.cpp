#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "testing/eventually.h"

namespace fakes {

namespace fs = std::filesystem;

ChildProcess::ChildProcess(std::vector<std::string> command, Output output) {
  std::vector<char*> arguments;
  for (std::string& argument : command) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  std::optional<common::File> write_end;
  if (int ends[2]; output != Output::Inherit && ::pipe2(ends, O_CLOEXEC) == 0) {
    output_.emplace(ends[0]);
    write_end.emplace(ends[1]);
  }
  std::optional<common::File> read_end;
  if (int ends[2]; output == Output::Converse && ::pipe2(ends, O_CLOEXEC) == 0) {
    input_.emplace(ends[1]);
    read_end.emplace(ends[0]);
  }
  // The child writes why it could not start into this pipe, which its exec closes.
  int failure_ends[2];
  if (::pipe2(failure_ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const common::File failure_read(failure_ends[0]);
  std::optional<common::File> failure_write(std::in_place, failure_ends[1]);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), command[0]);
  if (child == 0) {
    // Only calls that are safe after a fork of a threaded process. The child dies with this process,
    // however that ends: a crash or ctest's time limit must not leave a server or a desktop running.
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) error = ESRCH;
    if (!error && write_end && ::dup2(write_end->descriptor(), STDOUT_FILENO) < 0) error = errno;
    if (!error && read_end && ::dup2(read_end->descriptor(), STDIN_FILENO) < 0) error = errno;
    if (!error) ::execvp(arguments[0], arguments.data());
    if (!error) error = errno;
    static_cast<void>(::write(failure_ends[1], &error, sizeof error));
    ::_exit(127);
  }
  pid_ = child;
  failure_write.reset();
  int error = 0;
  if (TEMP_FAILURE_RETRY(::read(failure_read.descriptor(), &error, sizeof error)) == sizeof error) {
    wait();
    throw std::system_error(error, std::generic_category(), command[0]);
  }
}

std::optional<std::string> ChildProcess::read_line() {
  std::string line;
  for (char c; ::read(output_->descriptor(), &c, 1) == 1; line += c) {
    if (c == '\n') return line;
  }
  return std::nullopt;
}

void ChildProcess::write_line(const std::string& line) {
  const std::string text = line + '\n';
  if (::write(input_->descriptor(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::system_error(errno, std::generic_category(), "write_line");
  }
}

ChildProcess::Exit ChildProcess::wait() {
  int status = 0;
  rusage usage{};
  TEMP_FAILURE_RETRY(::wait4(pid_, &status, 0, &usage));
  pid_ = 0;
  const auto seconds = [](timeval time) { return time.tv_sec + time.tv_usec / 1e6; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

void ChildProcess::kill() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  wait();
}

Strace::Strace(pid_t pid, const std::vector<std::string>& expressions, const fs::path& path) {
  std::vector<std::string> command{"strace", "-f", "-qq", "-o", "/dev/null", "-p", std::to_string(pid)};
  for (const std::string& expression : expressions) command.insert(command.end(), {"-e", expression});
  if (!path.empty()) command.insert(command.end(), {"-P", path});
  strace_ = std::make_unique<ChildProcess>(std::move(command));
  if (!eventually([&] { return traced(pid); })) throw std::runtime_error("strace did not attach");
}

bool traced(pid_t pid) {
  std::error_code failure;
  bool any = false;
  for (fs::directory_iterator task("/proc/" + std::to_string(pid) + "/task", failure), end;
       !failure && task != end; task.increment(failure)) {
    std::ifstream status(task->path() / "status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("TracerPid:")) {
    }
    // A thread that has just ended has no status left.
    if (!line.starts_with("TracerPid:")) continue;
    if (std::stol(line.substr(line.find(':') + 1)) == 0) return false;
    any = true;
  }
  return any;
}

std::string this_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string built_program(const std::string& path) { return PELLUM_BUILD_DIR "/" + path; }

}  // namespace fakes
