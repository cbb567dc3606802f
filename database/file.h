#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "database/models.h"

// The database file: the versioned root record in the text notation, encrypted as a whole, with no header.
namespace database::interface {

std::expected<std::string, std::string> write_database_text(const Database& database);
// `text` must be UTF-8. The error is the span in the text, ": " and the message.
std::expected<Database, std::string> read_database_text(std::string_view text);

// Nothing only when there is no such file.
std::expected<std::optional<Database>, std::string> load_database(const fs::path& path);
std::expected<void, std::string> save_database(const fs::path& path, const Database& database);
// The two halves of a save: the encrypted file, made from the state, then written in place of the old one.
std::expected<std::string, std::string> database_file_bytes(const Database& database);
std::expected<void, std::string> write_database_file(const fs::path& path, std::string_view bytes);

}  // namespace database::interface
