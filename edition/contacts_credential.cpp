#include "edition/contacts_credential.h"

#include <mutex>

#include "client/app_state.h"
#include "common/text.h"
#include "common/thread_rules.h"
#include "common/try.h"

namespace edition::contacts {
namespace {

using client::app_state::AppStatus;
using client::app_state::SharedAppState;
using platform::CredentialError;

struct StoreSlot {
  std::mutex mutex;
  std::shared_ptr<platform::CredentialStore> store;
};

StoreSlot& slot() {
  static StoreSlot slot;
  return slot;
}

std::shared_ptr<platform::CredentialStore> credential_store() {
  StoreSlot& found = slot();
  std::scoped_lock lock(found.mutex);
  if (!found.store) found.store = platform::system_credential_store();
  return found.store;
}

const std::string kService(kContactsService);

}  // namespace

std::expected<std::string, Message> signed_in_user_id(const framework::AppHandle& app) {
  const auto state = app.state<SharedAppState>().lock();
  if (state->status() != AppStatus::SignedIn)
    return std::unexpected(Message(credential_message::kNotSignedIn));
  if (!state->user()) return std::unexpected(Message(credential_message::kNoUser));
  return state->user()->id;
}

// Each may wait for the user to unlock the store.
std::expected<void, CredentialError> ContactsCredential::set(const std::string& token) const {
  common::expect_may_block_long("a call of the credential store");
  return store_->set(kService, account_, token);
}

std::expected<std::optional<std::string>, CredentialError> ContactsCredential::get() const {
  common::expect_may_block_long("a call of the credential store");
  return store_->get(kService, account_);
}

std::expected<void, CredentialError> ContactsCredential::remove() const {
  common::expect_may_block_long("a call of the credential store");
  return store_->remove(kService, account_);
}

std::expected<ContactsCredential, CredentialError> contacts_credential_entry(const std::string& account) {
  // The store keeps names as C strings of UTF-8: "a\0b" would be the entry of "a".
  if (account.empty() || account.find('\0') != account.npos || !common::is_utf8(account)) {
    return std::unexpected(
        CredentialError{CredentialError::Refused, "the account name cannot name an entry"});
  }
  return ContactsCredential(credential_store(), account);
}

std::expected<std::optional<std::string>, Message> read_contacts_token(const framework::AppHandle& app) {
  TRY(const std::string account, signed_in_user_id(app));
  const auto entry = contacts_credential_entry(account);
  if (!entry) return std::unexpected(Message(credential_message::kStoreUnavailable));
  auto token = entry->get();
  if (!token) return std::nullopt;
  return std::move(*token);
}

std::expected<void, Message> store_contacts_session(const framework::AppHandle& app, std::string_view owner,
                                                    std::string_view token) {
  TRY(const std::string account, signed_in_user_id(app));
  if (owner != account || token.empty() || token.size() > kMaxContactsTokenSize) {
    return std::unexpected(Message(credential_message::kCheckFailed));
  }
  const auto entry = contacts_credential_entry(account);
  if (!entry) return std::unexpected(Message(credential_message::kStoreUnavailable));
  if (!entry->set(std::string(token))) return std::unexpected(Message(credential_message::kNotSaved));
  return {};
}

void inject_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  StoreSlot& found = slot();
  std::scoped_lock lock(found.mutex);
  found.store = std::move(store);
}

}  // namespace edition::contacts
