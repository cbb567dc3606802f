#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct CredentialError {
  enum Kind {
    NoStore,  // Nothing on this machine answers as a credential store.
    Refused,  // There is a store, but it is locked or said no; it may hold the entry.
  };

  Kind kind;
  std::string message;
};

// Secrets kept by the operating system, one per service and account. Calls block, possibly on a prompt.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Nothing only when the store could be searched and has no such entry.
  virtual std::expected<std::optional<std::string>, CredentialError> get(const std::string& service,
                                                                         const std::string& account) = 0;
  virtual std::expected<void, CredentialError> set(const std::string& service, const std::string& account,
                                                   const std::string& secret) = 0;
  // Also done when there was no such entry.
  virtual std::expected<void, CredentialError> remove(const std::string& service,
                                                      const std::string& account) = 0;
};

std::unique_ptr<CredentialStore> system_credential_store();

}  // namespace platform
