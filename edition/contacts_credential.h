#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "platform/credential_store.h"

// The contacts token of the edition account, kept in the system's credential store (never in the database),
// one entry per account id.
namespace edition::contacts {

inline constexpr std::string_view kContactsService = "tolvane-pellum/contacts";
inline constexpr std::size_t kMaxContactsTokenSize = 4096;

// What this module answers, word for word.
namespace credential_message {
inline constexpr std::string_view kNotSignedIn = "请先登录托凡";
inline constexpr std::string_view kNoUser = "账号信息不可用";
inline constexpr std::string_view kCheckFailed = "通讯录账号校验失败";
inline constexpr std::string_view kStoreUnavailable = "无法打开系统凭据库";
inline constexpr std::string_view kNotSaved = "无法保存通讯录登录状态";
}  // namespace credential_message

using Message = std::string;

// The id of the account signed in now, or why there is none. Holds the AppState lock only to copy it.
std::expected<std::string, Message> signed_in_user_id(const framework::AppHandle& app);

// One account's entry. Its calls block for a short while on the store.
class ContactsCredential {
 public:
  ContactsCredential(std::shared_ptr<platform::CredentialStore> store, std::string account)
      : store_(std::move(store)), account_(std::move(account)) {}

  std::expected<void, platform::CredentialError> set(const std::string& token) const;
  // Nothing when there is no entry.
  std::expected<std::optional<std::string>, platform::CredentialError> get() const;
  std::expected<void, platform::CredentialError> remove() const;

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  std::string account_;
};

// Touches no secret. Refuses an account name that the store would cut short or confuse with another.
std::expected<ContactsCredential, platform::CredentialError> contacts_credential_entry(
    const std::string& account);

// The token of the account signed in now, or nothing when there is none or it cannot be read. The first
// message is that of signed_in_user_id or the store's refusal of the entry.
std::expected<std::optional<std::string>, Message> read_contacts_token(const framework::AppHandle& app);

// Keeps the token that a sign-in of `owner` brought, once `owner` is the account signed in now.
std::expected<void, Message> store_contacts_session(const framework::AppHandle& app, std::string_view owner,
                                                    std::string_view token);

// For tests, before the first use: the store that every entry uses from then on.
void inject_credential_store(std::shared_ptr<platform::CredentialStore> store);

}  // namespace edition::contacts
