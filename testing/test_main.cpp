#include <gmock/gmock.h>

#include <cstdlib>

#include "testing/child_process.h"

namespace {

// The client's globals are set once per process, so each test needs a process of its own. ctest does that by
// itself; this does the same when a test program is started by hand for several tests.
class ProcessPerTest final : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest& tests) override {
    if (tests.test_to_run_count() <= 1) return;
    int passed = 0;
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *tests.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const testing::TestInfo& test = *suite.GetTestInfo(j);
        if (!test.should_run()) continue;
        const std::string filter = std::string("--gtest_filter=") + suite.name() + '.' + test.name();
        passed += fakes::ChildProcess({fakes::this_executable(), filter}).wait().code == 0;
      }
    }
    std::printf("%d passed, %d failed\n", passed, tests.test_to_run_count() - passed);
    std::exit(passed == tests.test_to_run_count() ? EXIT_SUCCESS : EXIT_FAILURE);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ProcessPerTest);
  return RUN_ALL_TESTS();
}
