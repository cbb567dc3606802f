#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// Collects every log line, of every level, while it lives.
class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  ~LogCapture();

  // The lines whose target begins with `target`, each as "<level>: <message>".
  std::vector<std::string> lines(std::string_view target = "") const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace fakes
