#include "database/key.h"

#include "testing/child_process.h"
#include "testing/sandbox_test.h"

namespace database::interface {
namespace {

namespace fs = std::filesystem;
using fakes::ChildProcess;
using fakes::put_file;
using testing::HasSubstr;

// Against the real libsecret; there is no session bus until a test starts one.
class DatabaseKeyTest : public fakes::SandboxTest {
 protected:
  DatabaseKeyTest() {
    fs::create_directories(data_root);
    ::setenv("XDG_RUNTIME_DIR", sandbox.path().c_str(), 1);
  }

  // It activates no services, so no unlock prompt can appear.
  void start_bus() {
    put_file(sandbox / "bus.conf", "<busconfig><listen>unix:path=" + (sandbox / "bus").native() +
                                       R"(</listen><policy context="default"><allow send_destination="*"/>)"
                                       R"(<allow receive_sender="*"/><allow own="*"/></policy></busconfig>)");
    bus.emplace(
        std::vector<std::string>{"dbus-daemon", "--print-address", "--config-file", sandbox / "bus.conf"},
        ChildProcess::Output::Capture);
    ASSERT_TRUE(bus->read_line());
  }

  void start_keyring() {
    start_bus();
    put_file(sandbox / "password", "test");
    keyring.emplace(std::vector<std::string>{
        "sh", "-c", R"(exec gnome-keyring-daemon --foreground --unlock --components=secrets <"$0")",
        sandbox / "password"});
    ASSERT_TRUE(fakes::eventually([&] { return store->set("probe", "probe", "probe").has_value(); }));
  }

  auto obtain() { return obtain_database_key(data_root, *store); }

  const fs::path key_file = data_root / "pellum.key";
  std::optional<ChildProcess> bus, keyring;
  const std::unique_ptr<platform::CredentialStore> store = platform::system_credential_store();
};

TEST_F(DatabaseKeyTest, SecretServiceKeepsOneKeyPerDataRootAndALockedOneGivesNone) {
  start_keyring();
  const DatabaseKey key = obtain().value();
  EXPECT_EQ(obtain(), key);
  EXPECT_NE(obtain_database_key(sandbox / "other", *store).value(), key);

  ChildProcess lock({"dbus-send", "--print-reply", "--dest=org.freedesktop.secrets",
                     "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                     "array:objpath:/org/freedesktop/secrets/collection/login"});
  ASSERT_EQ(lock.wait().code, 0);
  const auto locked = obtain();
  ASSERT_FALSE(locked);
  EXPECT_THAT(locked.error(), HasSubstr("the credential store refused"));
  EXPECT_TRUE(fs::is_empty(data_root));
}

TEST_F(DatabaseKeyTest, WithoutAStoreTheKeyLivesInAPrivateFile) {
  start_bus();
  const DatabaseKey key = obtain().value();
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms(0600));
  EXPECT_THAT(log.lines(), testing::ElementsAre(testing::StartsWith("warning: the database key is kept in")));
  EXPECT_EQ(obtain(), key);

  put_file(key_file, "cut short");
  EXPECT_THAT(obtain().error(), HasSubstr("is damaged"));
}

TEST_F(DatabaseKeyTest, ExistingDatabaseGetsNoNewKeyWhileTheStoreIsAway) {
  put_file(data_root / "pellum.db", "encrypted under the key in the store");
  EXPECT_THAT(obtain().error(), HasSubstr("does not answer"));
  EXPECT_FALSE(fs::exists(key_file));
}

}  // namespace
}  // namespace database::interface
