#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fakes {

ChildProcess::ChildProcess(std::vector<std::string> command, Output output) {
  std::vector<char*> arguments;
  for (std::string& argument : command) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::optional<common::File> write_end;
  if (int ends[2]; output != Output::Inherit && ::pipe2(ends, O_CLOEXEC) == 0) {
    output_.emplace(ends[0]);
    write_end.emplace(ends[1]);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  }
  std::optional<common::File> read_end;
  if (int ends[2]; output == Output::Converse && ::pipe2(ends, O_CLOEXEC) == 0) {
    input_.emplace(ends[1]);
    read_end.emplace(ends[0]);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  }
  const int error = ::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error) throw std::system_error(error, std::generic_category(), command[0]);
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

std::string this_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string built_program(const std::string& path) { return PELLUM_BUILD_DIR "/" + path; }

}  // namespace fakes
