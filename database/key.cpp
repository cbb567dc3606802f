/*
 * Finds or makes the key that encrypts the database. An injected key wins; otherwise
 * obtain_database_key tries the key file, then the credential store, under the name in the id file
 * or, without one, under the root's path. A new key is made only while no database file is
 * present, since it could not read an existing one. Keys from the file, the store or the random
 * generator are all hexadecimal text that goes through parse_key.
 */
#include "database/key.h"

#include <fmt/core.h>
#include <openssl/rand.h>

#include <bit>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/try.h"
#include "database/db.h"

namespace database::interface {
namespace {

namespace fs = std::filesystem;
using common::path_text;
using KeyBytes = std::array<std::uint8_t, sizeof(DatabaseKey)>;
using KeyResult = std::expected<DatabaseKey, std::string>;

constexpr common::Logger logger{"database::interface"};
constexpr auto kService = "pellum/database";
constexpr auto kKeyFileName = "pellum.key";
// Names the data root in the credential store, so that another path to the same folder finds the same key.
constexpr auto kIdFileName = "pellum.id";

constinit std::optional<DatabaseKey> injected_key;

// The text has two digits for each byte, so a Size of 16 gives 32 characters.
template <std::size_t Size>
std::string random_hex() {
  std::array<std::uint8_t, Size> bytes;
  if (RAND_priv_bytes(bytes.data(), bytes.size()) != 1) common::fatal("failed to generate the database key");
  return common::to_hex(bytes);
}

std::string random_key_text() { return random_hex<sizeof(DatabaseKey)>(); }

// An editor may have added a line break.
std::string_view trimmed(std::string_view text) {
  // The result is a view into the argument. Text of blanks alone gives an empty view, which
  // parse_key rejects by its length.
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t start = text.find_first_not_of(kBlanks);
  if (start == text.npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) + 1 - start);
}

KeyResult parse_key(std::string_view text, std::string_view source) {
  const auto damaged = std::unexpected(fmt::format("the key in {} is damaged", source));
  text = trimmed(text);
  KeyBytes bytes;
  // With the exact length known, the substr calls below stay in range: byte 3, for example, is
  // read from digits 6 and 7.
  if (text.size() != 2 * bytes.size()) return damaged;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    const auto byte = common::hex_byte_value(text.substr(2 * index));
    if (!byte) return damaged;
    bytes[index] = *byte;
  }
  // The stored text is the struct's memory in order, key first and initial counter after it.
  // Changing the order or size of the fields would make keys already stored unreadable or wrong.
  return std::bit_cast<DatabaseKey>(bytes);
}

KeyResult use_key_file(const fs::path& key_file, std::string_view text) {
  logger.warn("the database key is kept in {}, because no credential store answered when it was made",
              path_text(key_file));
  return parse_key(text, path_text(key_file));
}

// A link whose target is missing counts: it is the user's database all the same.
bool is_present(const fs::path& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

KeyResult create_key_file(const fs::path& key_file, const fs::path& database_file, std::string_view why) {
  // The store failed without refusing, so the key of an existing database may still be in it. Only
  // a root without a database may begin with a key file.
  if (is_present(database_file)) {
    return std::unexpected(
        fmt::format("it is kept in the credential store, which does not answer ({}). Start the credential "
                    "store, or move {} away to begin with an empty database",
                    why, path_text(database_file)));
  }
  const std::string text = random_key_text();
  if (const auto written = common::replace_file(key_file, text); !written) {
    return std::unexpected(fmt::format("cannot write {}: {}", path_text(key_file), written.error().message));
  }
  return use_key_file(key_file, text);
}

KeyResult refused(const platform::CredentialError& error) {
  return std::unexpected(
      fmt::format("the credential store refused ({}). Unlock it and start Pellum again", error.message));
}

DatabaseKey load_cipher() {
  // Comes before the data root and the credential store are touched, so an injected key needs
  // neither.
  if (injected_key) return *injected_key;
  const auto key = obtain_database_key(*db::DATA_DIR, *platform::system_credential_store());
  if (!key) common::fatal("Could not get the database key: " + key.error());
  return *key;
}

}  // namespace

KeyResult obtain_database_key(const fs::path& data_root, platform::CredentialStore& store) {
  // A root that began without a store keeps its key file, even when a store answers later.
  const fs::path key_file = data_root / kKeyFileName;
  const auto in_file = common::read_file(key_file);
  if (in_file) return use_key_file(key_file, *in_file);
  if (!in_file.error().is_not_found()) {
    return std::unexpected(fmt::format("cannot read {}: {}", path_text(key_file), in_file.error().message));
  }

  const fs::path id_file = data_root / kIdFileName;
  const fs::path database_file = data_root / db::kDatabaseFileName;
  const auto id = common::read_file(id_file);
  if (!id && !id.error().is_not_found()) {
    return std::unexpected(fmt::format("cannot read {}: {}", path_text(id_file), id.error().message));
  }
  // Roots made before the identifier were named by their path.
  const std::string account = id ? std::string(trimmed(*id)) : path_text(data_root.lexically_normal());
  auto stored = store.get(kService, account);
  if (!stored) {
    // A refusal does not fall back to a key file, because the store is there and may hold the key.
    // Other errors count as no store answering.
    if (stored.error().kind == platform::CredentialError::Refused) return refused(stored.error());
    return create_key_file(key_file, database_file, stored.error().message);
  }
  // Two layers: the outer one says whether the store answered, the inner one whether it has a key
  // under this name.
  if (!*stored && is_present(database_file)) {
    return std::unexpected(fmt::format(
        "the credential store holds no key for {}, so it cannot be read. Restore the key, or move the file "
        "away to begin with an empty database",
        path_text(database_file)));
  }
  const bool made = !*stored;
  if (made) *stored = random_key_text();
  TRY(DatabaseKey key, parse_key(**stored, "the credential store"));
  // A key found under the identifier needs no writing. A new key is saved under the identifier if
  // there is one; a root without one gets a random name, even when its key was found under the
  // path.
  if (id && !made) return key;

  const std::string name = id ? account : random_hex<16>();
  if (const auto saved = store.set(kService, name, **stored); !saved) return refused(saved.error());
  if (id) return key;
  // The identifier is written only after the store has the key under that name. The other way
  // round, a failed set would leave the next start looking under a name with no key, and with a
  // database present it would give up.
  if (const auto written = common::replace_file(id_file, name); !written) {
    return std::unexpected(fmt::format("cannot write {}: {}", path_text(id_file), written.error().message));
  }
  return key;
}

constinit const common::Lazy<const DatabaseKey> DATABASE_CIPHER{load_cipher};

void inject_database_key(const DatabaseKey& key) { injected_key = key; }

}  // namespace database::interface
