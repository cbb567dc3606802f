/*
 * Runs the system's store against a private keyring and checks that service and account together
 * pick out one entry.
 */
#include "platform/credential_store.h"

#include "testing/keyring.h"
#include "testing/sandbox_test.h"

namespace platform {
namespace {

class SecretServiceTest : public fakes::SandboxTest {
 protected:
  // Declared before `store`, so it is set up first and torn down last.
  const fakes::PrivateKeyring keyring{sandbox.path()};
  const std::unique_ptr<CredentialStore> store = system_credential_store();
};

TEST_F(SecretServiceTest, RemovesOnlyTheEntryOfThatServiceAndAccount) {
  // The other two entries each share one attribute with this one, so a removal that matched on
  // service or account alone would show.
  ASSERT_TRUE(store->set("service", "ann", "one"));
  ASSERT_TRUE(store->set("service", "bob", "two"));
  ASSERT_TRUE(store->set("other", "ann", "three"));

  ASSERT_TRUE(store->remove("service", "ann"));
  EXPECT_EQ(store->get("service", "ann").value(), std::nullopt);
  EXPECT_EQ(store->get("service", "bob").value(), "two");
  EXPECT_EQ(store->get("other", "ann").value(), "three");
  EXPECT_TRUE(store->remove("service", "ann")) << "nothing left to remove is no failure";
}

TEST_F(SecretServiceTest, StoringAgainReplacesTheSecret) {
  ASSERT_TRUE(store->set("service", "ann", "one"));
  ASSERT_TRUE(store->set("service", "ann", "two"));
  EXPECT_EQ(store->get("service", "ann").value(), "two");
}

}  // namespace
}  // namespace platform
