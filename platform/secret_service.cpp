/*
 * Keeps secrets in the desktop's Secret Service over D-Bus, through libsecret's blocking calls.
 * Each operation connects first and names its entry by the schema and two attributes; reading and
 * removing also unlock the default collection beforehand. Failures are sorted into two kinds: no
 * session bus, or nobody owning the service's name, means there is no store, and the rest count as
 * a refusal, so a locked store is not mistaken for an empty one.
 */
#include <libsecret/secret.h>

#include "common/owned.h"
#include "common/thread_rules.h"
#include "common/try.h"
#include "platform/credential_store.h"

namespace platform {
namespace {

template <class T>
using Object = common::Owned<T, g_object_unref>;
using Attributes = common::Owned<GHashTable, g_hash_table_unref>;
using Value = common::Owned<SecretValue, secret_value_unref>;

// Drops the reference held on each element along with the nodes; freeing the nodes alone would
// leak the items.
void free_objects(GList* list) { g_list_free_full(list, g_object_unref); }

// With SECRET_SCHEMA_NONE the schema's name is matched as well as the attributes, so renaming any
// of them would leave stored entries unfindable.
const SecretSchema kSchema = {
    "app.pellum.Credential",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// The out-parameter through which GLib reports an error.
class Failure {
 public:
  Failure() = default;
  Failure(const Failure&) = delete;
  ~Failure() { g_clear_error(&error_); }

  // GLib wants a null error on entry, so one Failure can serve several calls only while none of
  // them has failed.
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  bool is_bus_error(GDBusError code) const { return g_error_matches(error_, G_DBUS_ERROR, code); }

  std::unexpected<CredentialError> as(CredentialError::Kind kind) const {
    // An unlock that freed nothing, or an item without its secret, may come without an error; the
    // fixed text stands in for it. The message is copied before the destructor frees the error.
    return std::unexpected(
        CredentialError{kind, error_ ? error_->message : "the credential store is locked"});
  }

 private:
  GError* error_ = nullptr;
};

std::expected<Object<SecretService>, CredentialError> connect() {
  common::expect_may_block_long("a call of the Secret Service");
  Failure failure;
  // Asked for separately, so that a missing session bus is told apart from a store that fails to
  // answer.
  const Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, failure.out()));
  if (!bus) return failure.as(CredentialError::NoStore);
  Object<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, failure.out()));
  if (service) return service;
  const bool absent = failure.is_bus_error(G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      failure.is_bus_error(G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  return failure.as(absent ? CredentialError::NoStore : CredentialError::Refused);
}

// Some stores hide the entries of a locked collection, so a search of one proves nothing.
std::expected<void, CredentialError> unlock_default_collection(SecretService* service) {
  Failure failure;
  const Object<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, failure.out()));
  if (failure) return failure.as(CredentialError::Refused);
  // A null collection without an error means there is no default one, hence nothing to unlock.
  if (!collection || !secret_collection_get_locked(collection.get())) return {};
  GList locked{collection.get(), nullptr, nullptr};
  // The call returns how many objects it unlocked, so 0 without an error still counts as a
  // refusal.
  if (secret_service_unlock_sync(service, &locked, nullptr, nullptr, failure.out()) > 0) return {};
  return failure.as(CredentialError::Refused);
}

Attributes attributes_of(const std::string& service, const std::string& account) {
  return Attributes(
      secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr));
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Not secret_password_lookup: that answers "no entry" when the user dismisses the unlock prompt.
  std::expected<std::optional<std::string>, CredentialError> get(const std::string& service,
                                                                 const std::string& account) override {
    TRY(const auto connection, connect());
    TRY_VOID(unlock_default_collection(connection.get()));
    Failure failure;
    // Without SECRET_SEARCH_ALL at most one item comes back. The secret has to be loaded by the
    // search, as secret_item_get_secret only hands out what the item already holds.
    const common::Owned<GList, free_objects> items(secret_service_search_sync(
        connection.get(), &kSchema, attributes_of(service, account).get(),
        SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, failure.out()));
    if (failure) return failure.as(CredentialError::Refused);
    // An empty result can be read as "no such entry" only because the default collection was
    // unlocked above.
    if (!items) return std::nullopt;

    const Value value(secret_item_get_secret(static_cast<SecretItem*>(items->data)));
    if (!value) return failure.as(CredentialError::Refused);
    // The length is fetched too, since a secret may hold zero bytes.
    gsize size = 0;
    const char* secret = secret_value_get(value.get(), &size);
    return std::string(secret, size);
  }

  std::expected<void, CredentialError> set(const std::string& service, const std::string& account,
                                           const std::string& secret) override {
    TRY(const auto connection, connect());
    const Value value(secret_value_new(secret.data(), secret.size(), "text/plain"));
    // The label, such as "service (ann)", is for people who browse the keyring. The attributes
    // identify the entry, so storing again under the same pair replaces the secret.
    const std::string label = service + " (" + account + ")";
    Failure failure;
    if (!secret_service_store_sync(connection.get(), &kSchema, attributes_of(service, account).get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   failure.out())) {
      return failure.as(CredentialError::Refused);
    }
    return {};
  }

  std::expected<void, CredentialError> remove(const std::string& service,
                                              const std::string& account) override {
    TRY(const auto connection, connect());
    // A locked item cannot be deleted, and its search would find nothing to delete.
    TRY_VOID(unlock_default_collection(connection.get()));
    Failure failure;
    // False without an error when nothing matched.
    secret_service_clear_sync(connection.get(), &kSchema, attributes_of(service, account).get(), nullptr,
                              failure.out());
    if (failure) return failure.as(CredentialError::Refused);
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace platform
