#pragma once

#include <filesystem>
#include <string_view>

#include "common/lazy.h"

namespace database::db {

inline constexpr std::string_view kDatabaseFileName = "pellum.db";

// The data root. Reading it does not create the folder; the database's set-up does.
extern const common::Lazy<const std::filesystem::path> DATA_DIR;

}  // namespace database::db
