#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"

namespace fakes {

// A program that is killed when this object ends, or when the thread that made it ends (so make it on the
// thread of the test), or when this process dies in any way.
class ChildProcess {
 public:
  // Converse: standard output captured, and standard input a pipe for write_line.
  enum class Output { Inherit, Capture, Converse };

  struct Exit {
    int code;  // 128 plus the signal for a killed process.
    double cpu_seconds;
    double peak_mebibytes;  // Never less than this process had when it started the child.
  };

  explicit ChildProcess(std::vector<std::string> command, Output output = Output::Inherit);
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess() { kill(); }

  // The next line of the captured standard output; nothing at its end.
  std::optional<std::string> read_line();
  void write_line(const std::string& line);
  pid_t pid() const { return pid_; }
  Exit wait();
  void kill();

 private:
  pid_t pid_ = 0;
  std::optional<common::File> output_;
  std::optional<common::File> input_;
};

// strace attached to a running process, to all its threads and to those they start later, with strace's -e
// expressions (e.g. "inject=unlinkat:delay_enter=1s", "inject=pwrite64:error=ENOSPC"). Every thread is traced
// when this is made; ending it lets the process go on untraced.
class Strace {
 public:
  // `path`: only the calls on that file.
  Strace(pid_t pid, const std::vector<std::string>& expressions, const std::filesystem::path& path = {});
  // A killed process stays a zombie that its parent cannot reap until its tracer has gone.
  void end() { strace_.reset(); }

 private:
  std::unique_ptr<ChildProcess> strace_;
};

// Whether every thread of the process has a tracer.
bool traced(pid_t pid);

std::string this_executable();
// Another program of this build, by its path in the build folder.
std::string built_program(const std::string& path);

}  // namespace fakes
