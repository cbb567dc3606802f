#include "testing/child_process.h"
#include "testing/sandbox_test.h"

namespace {

namespace fs = std::filesystem;
using Executable = fakes::SandboxTest;

int start_client() { return fakes::ChildProcess({fakes::built_program("pellum")}).wait().code; }

TEST_F(Executable, CreatesAndReopensItsDatabaseButStopsWithoutTheKey) {
  ASSERT_EQ(start_client(), 0);
  ASSERT_EQ(start_client(), 0);

  const std::string bytes = fakes::file_text(data_root / "pellum.db");
  fs::remove(data_root / "pellum.key");
  EXPECT_EQ(start_client(), 1);
  EXPECT_EQ(fakes::file_text(data_root / "pellum.db"), bytes);
  for (const auto& entry : fs::directory_iterator(data_root)) {
    EXPECT_THAT(entry.path().native(), testing::Not(testing::HasSubstr("backup")));
  }
}

}  // namespace
