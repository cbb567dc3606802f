/*
 * Checks where the key of a database comes from and when none is given. Each test first settles
 * what answers on the session bus, be it a keyring, a bus without one or nothing at all, and then
 * asks for the key of a data folder. A new key is made only where there is no database yet; a
 * refusal, a loss or a damaged key file gives an error instead.
 */
#include "database/key.h"

#include <bit>

#include "testing/child_process.h"
#include "testing/keyring.h"
#include "testing/sandbox_test.h"

namespace database::interface {
namespace {

namespace fs = std::filesystem;
using fakes::ChildProcess;
using fakes::PrivateBus;
using fakes::PrivateKeyring;
using fakes::put_file;
using testing::HasSubstr;

// Against the real libsecret; there is no session bus until a test starts one.
class DatabaseKeyTest : public fakes::SandboxTest {
 protected:
  // Pointing the runtime folder into the sandbox keeps the lookup of a session bus away from the
  // user's own.
  DatabaseKeyTest() {
    fs::create_directories(data_root);
    ::setenv("XDG_RUNTIME_DIR", sandbox.path().c_str(), 1);
  }

  auto obtain() { return obtain_database_key(data_root, *store); }

  const fs::path key_file = data_root / "pellum.key";
  const std::unique_ptr<platform::CredentialStore> store = platform::system_credential_store();
};

TEST_F(DatabaseKeyTest, SecretServiceKeepsOneKeyPerDataRootAndALockedOneGivesNone) {
  const PrivateKeyring keyring(sandbox.path());
  const DatabaseKey key = obtain().value();
  EXPECT_EQ(obtain(), key);
  fs::create_directories(sandbox / "other");
  EXPECT_NE(obtain_database_key(sandbox / "other", *store).value(), key);
  // Another path to the same folder, as after a move of the home folder.
  fs::create_directory_symlink(data_root, sandbox / "link");
  EXPECT_EQ(obtain_database_key(sandbox / "link", *store).value(), key);

  ChildProcess lock({"dbus-send", "--print-reply", "--dest=org.freedesktop.secrets",
                     "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                     "array:objpath:/org/freedesktop/secrets/collection/login"});
  ASSERT_EQ(lock.wait().code, 0);
  const auto locked = obtain();
  ASSERT_FALSE(locked);
  EXPECT_THAT(locked.error(), HasSubstr("the credential store refused"));
  // A fallback to a key file would show up as a second entry.
  EXPECT_THAT(std::vector(fs::directory_iterator(data_root), {}), testing::SizeIs(1));
}

TEST_F(DatabaseKeyTest, KeyOfARootNamedByItsPathIsTakenOverAndAMissingOneIsNeverReplaced) {
  const PrivateKeyring keyring(sandbox.path());
  const std::string hex(64, 'a');
  ASSERT_TRUE(store->set("pellum/database", data_root.native(), hex));
  put_file(data_root / "pellum.db", "encrypted under that key");
  const DatabaseKey key = obtain().value();
  // The cast compiles only while the key and its counter fill exactly 32 bytes, which is what 64
  // hex digits spell.
  EXPECT_EQ(common::to_hex(std::bit_cast<std::array<std::uint8_t, 32>>(key)), hex);
  // The key now also lies under the name kept in pellum.id, so it no longer depends on the
  // folder's path.
  EXPECT_EQ(store->get("pellum/database", fakes::file_text(data_root / "pellum.id")).value(), hex);

  const fs::path other = sandbox / "other";
  // A new key could not decrypt this file, so the call fails and leaves it as it was.
  put_file(other / "pellum.db", "encrypted under a key that the store has lost");
  EXPECT_THAT(obtain_database_key(other, *store).error(),
              HasSubstr("the credential store holds no key for " + (other / "pellum.db").native()));
  EXPECT_EQ(fakes::file_text(other / "pellum.db"), "encrypted under a key that the store has lost");
}

TEST_F(DatabaseKeyTest, WithoutAStoreTheKeyLivesInAPrivateFile) {
  const PrivateBus bus(sandbox.path());
  const DatabaseKey key = obtain().value();
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms(0600));
  EXPECT_THAT(log.lines(), testing::ElementsAre(testing::StartsWith("warning: the database key is kept in")));
  EXPECT_EQ(obtain(), key);
  // As an editor may leave it.
  put_file(key_file, fakes::file_text(key_file) + " \n");
  EXPECT_EQ(obtain(), key);

  put_file(key_file, "cut short");
  EXPECT_THAT(obtain().error(), HasSubstr("is damaged"));
}

TEST_F(DatabaseKeyTest, ExistingDatabaseGetsNoNewKeyWhileTheStoreIsAway) {
  // There is no bus here, and an existing database rules out the key file that the test above
  // gets.
  put_file(data_root / "pellum.db", "encrypted under the key in the store");
  EXPECT_THAT(obtain().error(), HasSubstr("does not answer"));
  EXPECT_FALSE(fs::exists(key_file));
}

}  // namespace
}  // namespace database::interface
