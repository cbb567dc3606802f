#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "common/files.h"
#include "games/downloads/download_information.h"

// Everything a download does to the files of an installation. Names come from the server and are not trusted.
namespace games::downloads::install_folder {

namespace fs = std::filesystem;
using common::IoResult;

// The name as a plain relative path with "/" between its components; a backslash is a separator too. Fails
// unless it leads to something strictly inside the folder that it is joined to, other than the state file.
IoResult<std::string> confine(std::string_view name);

// Also fails for a piece that no file could hold.
IoResult<std::string> confine(const FileEntry& piece);

// So that a bad name is found before anything is deleted or written.
IoResult<> check_names(const DownloadInformation& information);

// Opens the piece's file for writing, keeping its content and making the folders above it.
IoResult<common::File> open_piece(const fs::path& path, const FileEntry& piece);

// Deletes all but folders, the listed files and the state file. Links are deleted, never followed, so that no
// later write can leave the folder through one. Returns the confined names of the listed files that are
// there.
IoResult<std::unordered_set<std::string>> remove_unlisted_files(const fs::path& folder,
                                                                const FileList& files);

// Once every piece is written: cuts off what is left of longer, older content and sets the permissions.
IoResult<> finish_files(const fs::path& folder, const DownloadInformation& information);

}  // namespace games::downloads::install_folder
