#include "testing/real_window.h"

namespace {

namespace fs = std::filesystem;

class Executable : public fakes::RealWindowTest {
 protected:
  Executable() : RealWindowTest(false) {}

  void start_and_close() {
    auto client = start_client();
    client.wait_for("body");
    close_and_wait(client);
  }
};

TEST_F(Executable, CreatesAndReopensItsDatabaseButStopsWithoutTheKey) {
  start_and_close();
  start_and_close();

  const std::string bytes = fakes::file_text(data_root / "pellum.db");
  fs::remove(data_root / "pellum.key");
  EXPECT_EQ(start_again({}), 1);
  EXPECT_EQ(fakes::file_text(data_root / "pellum.db"), bytes);
  for (const auto& entry : fs::directory_iterator(data_root)) {
    EXPECT_THAT(entry.path().native(), testing::Not(testing::HasSubstr("backup")));
  }
}

}  // namespace
