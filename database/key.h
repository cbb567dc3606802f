#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/keystream.h"
#include "common/lazy.h"
#include "platform/credential_store.h"

namespace database::interface {

struct DatabaseKey {
  common::Block key;
  common::Block initial_counter;

  bool operator==(const DatabaseKey&) const = default;
};

// The key of a data root, made at random when the root has none yet. It is kept in the credential store, or
// in a key file in the root where no store answers. Fails whenever a key may exist but cannot be had now,
// since a new one would make the database look damaged.
std::expected<DatabaseKey, std::string> obtain_database_key(const std::filesystem::path& data_root,
                                                            platform::CredentialStore& store);

// The key of every load and save of this process. A key that cannot be had is fatal.
extern const common::Lazy<const DatabaseKey> DATABASE_CIPHER;

// For tests and benchmarks, before the first load or save: keeps them out of the user's credential store.
void inject_database_key(const DatabaseKey& key);

}  // namespace database::interface
