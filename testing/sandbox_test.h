#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/runtime.h"
#include "common/text.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/manual_clock.h"
#include "testing/sandbox.h"

namespace fakes {

// The base of every test that touches the client's globals: an empty data root and a captured log. Each test
// has a process of its own (see test_main.cpp), so nothing needs to be reset.
class SandboxTest : public testing::Test {
 protected:
  SandboxTest() { enter_sandbox(sandbox.path()); }

  void TearDown() override {
    common::shutdown_runtime();
    // A fatal error in a background task ends only that task and would go unnoticed.
    if (!fatal_errors_expected) {
      EXPECT_THAT(log.lines("common::fatal"), testing::IsEmpty());
    }
    if (!HasFailure()) return;
    for (const std::string& line : log.lines()) std::puts(line.c_str());
  }

  template <class Action>
  std::string fatal_message_of(Action action) {
    fatal_errors_expected = true;
    try {
      action();
    } catch (const common::FatalError& error) {
      return error.what();
    }
    return "(no fatal error)";
  }

  // The crash reports in the data root.
  std::vector<fs::path> crash_reports() const {
    std::vector<fs::path> found;
    if (!fs::exists(data_root)) return found;
    for (const auto& entry : fs::directory_iterator(data_root)) {
      if (entry.path().filename().native().starts_with("crash-")) found.push_back(entry.path());
    }
    return found;
  }

  TempDir sandbox;
  const fs::path data_root = sandbox / "pellum";
  LogCapture log;
  bool fatal_errors_expected = false;
};

// "50 6F" to two bytes; spaces are skipped.
inline std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t at = 0; (at = hex.find_first_not_of(' ', at)) != hex.npos; at += 2) {
    bytes += common::hex_byte_value(hex.substr(at)).value();
  }
  return bytes;
}

// `text` with the first `from` in it replaced.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

}  // namespace fakes
