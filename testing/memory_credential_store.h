/*
 * Implements the credential store over a guarded map keyed by service and account, with switches
 * that make single operations fail and a counter of reads.
 */
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/guarded.h"
#include "platform/credential_store.h"

namespace fakes {

// A credential store in memory, whose operations can be made to fail.
class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;  // Service and account.

  // Three outcomes: an error when refused, an empty optional when there is no such entry,
  // otherwise the secret.
  std::expected<std::optional<std::string>, platform::CredentialError> get(
      const std::string& service, const std::string& account) override {
    // Counted before the refusal, so refused reads count too.
    ++reads;
    if (refuse_get) return refused();
    const auto entries = entries_.lock();
    const auto found = entries->find({service, account});
    if (found == entries->end()) return std::nullopt;
    return found->second;
  }

  std::expected<void, platform::CredentialError> set(const std::string& service, const std::string& account,
                                                     const std::string& secret) override {
    if (refuse_set) return refused();
    (*entries_.lock())[{service, account}] = secret;
    return {};
  }

  std::expected<void, platform::CredentialError> remove(const std::string& service,
                                                        const std::string& account) override {
    if (refuse_remove) return refused();
    // Erasing an absent key does nothing, so removing twice succeeds both times.
    entries_.lock()->erase({service, account});
    return {};
  }

  // A copy made under the lock, which a test can inspect while others write.
  std::map<Key, std::string> entries() const { return *entries_.lock(); }
  // Ignores `refuse_set`, so a test can fill a store that refuses the client's writes.
  void put(const std::string& service, const std::string& account, const std::string& secret) {
    (*entries_.lock())[{service, account}] = secret;
  }

  // Atomic, because a test may flip them while another thread uses the store.
  std::atomic<bool> refuse_get = false, refuse_set = false, refuse_remove = false;
  std::atomic<int> reads = 0;

 private:
  static std::unexpected<platform::CredentialError> refused() {
    return std::unexpected(
        platform::CredentialError{platform::CredentialError::Refused, "the store is locked"});
  }

  common::Guarded<std::map<Key, std::string>> entries_;
};

}  // namespace fakes
