#include "edition/contacts_credential.h"

#include "testing/memory_credential_store.h"
#include "testing/pellum_server.h"
#include "testing/sandbox_test.h"
#include "testing/signed_in_app.h"

namespace edition::contacts {
namespace {

using client::app_state::AppStatus;
using client::app_state::User;
using fakes::kUser;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

const std::string kService = "tolvane-pellum/contacts";

class ContactsCredentialTest : public fakes::SandboxTest {
 protected:
  ContactsCredentialTest() { inject_credential_store(store); }

  void sign_in_as(AppStatus status, std::optional<User> user) const {
    app.state().lock()->replace(status, std::move(user));
  }

  const std::shared_ptr<fakes::MemoryCredentialStore> store =
      std::make_shared<fakes::MemoryCredentialStore>();
  fakes::PellumServer server;
  const fakes::SignedInApp app{server.url(), server.credentials()};
};

TEST_F(ContactsCredentialTest, OnlyASignedInUserHasAnId) {
  EXPECT_EQ(signed_in_user_id(app.handle), "u1");
  for (const AppStatus status :
       {AppStatus::NotConfigured, AppStatus::Offline, AppStatus::ServerError, AppStatus::SignedOut,
        AppStatus::SignedInNeedsReauth, AppStatus::ServerUnavailable}) {
    sign_in_as(status, kUser);
    EXPECT_EQ(signed_in_user_id(app.handle), std::unexpected("请先登录托凡"));
  }
  sign_in_as(AppStatus::SignedIn, std::nullopt);
  EXPECT_EQ(signed_in_user_id(app.handle), std::unexpected("账号信息不可用"));
}

TEST_F(ContactsCredentialTest, StoresTheTokenOfTheSignedInOwnerUpTo4096Bytes) {
  const std::string longest(4096, 't');
  EXPECT_TRUE(store_contacts_session(app.handle, "u1", longest));
  EXPECT_THAT(store->entries(), ElementsAre(Pair(Pair(kService, "u1"), longest)));

  for (const auto& [owner, token] : {std::pair<std::string, std::string>{"U1", "token"},
                                     {"u1 ", "token"},
                                     {"u1", ""},
                                     {"u1", std::string(4097, 't')}}) {
    EXPECT_EQ(store_contacts_session(app.handle, owner, token), std::unexpected("通讯录账号校验失败"))
        << owner;
  }
  EXPECT_THAT(store->entries(), ElementsAre(Pair(Pair(kService, "u1"), longest)));
}

TEST_F(ContactsCredentialTest, StoreFailuresKeepTheEarlierTokenAndNameTheirCause) {
  ASSERT_TRUE(store_contacts_session(app.handle, "u1", "first"));
  store->refuse_set = true;
  EXPECT_EQ(store_contacts_session(app.handle, "u1", "second"), std::unexpected("无法保存通讯录登录状态"));
  EXPECT_EQ(read_contacts_token(app.handle), "first");

  sign_in_as(AppStatus::SignedInNeedsReauth, kUser);
  EXPECT_EQ(store_contacts_session(app.handle, "u1", "second"), std::unexpected("请先登录托凡"));
  EXPECT_EQ(read_contacts_token(app.handle), std::unexpected("请先登录托凡"));
  sign_in_as(AppStatus::SignedIn, std::nullopt);
  EXPECT_EQ(store_contacts_session(app.handle, "u1", "second"), std::unexpected("账号信息不可用"));

  // The store keeps names as C strings: this account would reach the entry of "u1".
  const std::string cut_short("u1\0x", 4);
  sign_in_as(AppStatus::SignedIn, User{.id = cut_short});
  EXPECT_EQ(store_contacts_session(app.handle, cut_short, "second"), std::unexpected("无法打开系统凭据库"));
  EXPECT_EQ(read_contacts_token(app.handle), std::unexpected("无法打开系统凭据库"));
  EXPECT_THAT(store->entries(), ElementsAre(Pair(Pair(kService, "u1"), "first")));
}

TEST_F(ContactsCredentialTest, EntriesAreKeptPerAccount) {
  ASSERT_TRUE(store_contacts_session(app.handle, "u1", "ann's"));
  sign_in_as(AppStatus::SignedIn, User{.id = "u2"});
  EXPECT_EQ(read_contacts_token(app.handle), std::nullopt);
  ASSERT_TRUE(store_contacts_session(app.handle, "u2", "bob's"));
  ASSERT_TRUE(contacts_credential_entry("u2")->remove());
  EXPECT_EQ(read_contacts_token(app.handle), std::nullopt);
  EXPECT_THAT(store->entries(), ElementsAre(Pair(Pair(kService, "u1"), "ann's")));
  EXPECT_FALSE(contacts_credential_entry(""));
}

}  // namespace
}  // namespace edition::contacts
