/*
 * Turns a database into the bytes of its file and back. A save writes the notation text, applies
 * the keystream and replaces the file; a load reads the file, applies the same keystream, checks
 * the UTF-8 and parses. Both take the key from DATABASE_CIPHER. The notation code reports failure
 * by exception, which is caught here and returned as an error string.
 */
#include "database/file.h"

#include <fmt/core.h>

#include "common/files.h"
#include "common/try.h"
#include "database/key.h"
#include "database/notation_reader.h"
#include "database/notation_writer.h"

namespace database::interface {
namespace {

// The variant's name is the version of the stored layout.
struct DatabaseVersionEnum {
  // The writer takes these names directly and the reader gets them through describe(), so sharing
  // the constants keeps both on one layout.
  static constexpr std::string_view kVariant = "V0_4_0";
  static constexpr std::string_view kField = "database";

  Database database;

  static constexpr auto describe() { return record(kVariant, field(kField, &DatabaseVersionEnum::database)); }
};

// Serves for both encrypting and decrypting: each call starts a new keystream at the initial
// counter, so a second pass over the same bytes restores them.
void apply_keystream(const DatabaseKey& key, std::string& bytes) {
  common::Keystream(key.key, key.initial_counter).apply(bytes);
}

}  // namespace

std::expected<std::string, std::string> write_database_text(const Database& database) {
  try {
    notation::Writer writer;
    writer.write_variant(DatabaseVersionEnum::kVariant, DatabaseVersionEnum::kField, database);
    return std::move(writer).finish();
  } catch (notation::Failure& failure) {
    return std::unexpected(std::move(failure.message));
  }
}

std::expected<Database, std::string> read_database_text(std::string_view text) {
  try {
    DatabaseVersionEnum root;
    notation::Reader(text).read_document("DatabaseVersionEnum", root);
    return std::move(root.database);
  } catch (notation::Failure& failure) {
    return std::unexpected(std::move(failure.message));
  }
}

// An error from here makes open_database move the file to a backup and begin afresh, while nothing
// makes it create a first database.
std::expected<std::optional<Database>, std::string> load_database(const fs::path& path) {
  // The key comes first: without it, no failure below may lead to a recovery.
  const DatabaseKey& key = *DATABASE_CIPHER;
  auto bytes = common::read_file(path);
  if (!bytes) {
    // A link whose target is missing is still something of the user's that must be backed up.
    std::error_code ignored;
    if (bytes.error().is_not_found() && !fs::is_symlink(path, ignored)) return std::nullopt;
    return std::unexpected(bytes.error().message);
  }
  apply_keystream(key, *bytes);
  // Has to stand between decryption and parsing: the encrypted bytes are not text, and the reader
  // requires UTF-8.
  if (const auto offset = common::find_invalid_utf8(*bytes)) {
    return std::unexpected(fmt::format("invalid utf-8 sequence at byte {}", *offset));
  }
  TRY(Database database, read_database_text(*bytes));
  return database;
}

std::expected<std::string, std::string> database_file_bytes(const Database& database) {
  TRY(std::string bytes, write_database_text(database));
  apply_keystream(*DATABASE_CIPHER, bytes);
  return bytes;
}

std::expected<void, std::string> write_database_file(const fs::path& path, std::string_view bytes) {
  if (const auto written = common::replace_file(path, bytes); !written) {
    return std::unexpected(written.error().message);
  }
  return {};
}

std::expected<void, std::string> save_database(const fs::path& path, const Database& database) {
  TRY(const std::string bytes, database_file_bytes(database));
  return write_database_file(path, bytes);
}

}  // namespace database::interface
