#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/guarded.h"
#include "games/downloads/download_information.h"

// Everything a download does to the files of an installation. Names come from the server and are not trusted.
namespace games::downloads::install_folder {

namespace fs = std::filesystem;
using common::IoResult;

// Marks a game's folder that the client made, or found empty: an uninstall removes it with all it holds. Any
// other folder may hold the user's files, and an uninstall takes from it only what the installs wrote. The
// mark is a file in the folder, not a record in the database, so that it stays with the folder: a lost or
// replaced database, another data root and a game found again by the scan all keep it, and the state file
// keeps its format. It marks the client's folders rather than the user's because a mark that goes missing
// then leaves files behind instead of deleting the user's.
inline constexpr std::string_view kOwnedMarkName = ".pellumowned";

// Written before an uninstall deletes the first file and deleted with the last one: a game whose folder holds
// it may miss any of its files. A download into the folder takes it away.
inline constexpr std::string_view kRemovalMarkName = ".pellumremoving";

// The name as a plain relative path with "/" between its components; a backslash is a separator too. Fails
// unless it leads to something strictly inside the folder that it is joined to, other than the client's own
// files there: the state file and its temporary files, the mark and the mark of an uninstall.
IoResult<std::string> confine(std::string_view name);

// Also fails for a piece that no file could hold.
IoResult<std::string> confine(const FileEntry& piece);

// That the download would install the version as the server lists it: every name confined, no two listed
// names leading to one file, and each listed file written whole from pieces of the manifest that it is listed
// under, each byte by one piece. So that a lying answer is found before anything is deleted or written.
IoResult<> check_information(const DownloadInformation& information);

// Fails if the game's folder, or a folder between it and the install directory, is a symbolic link: nothing
// of a download may be written or deleted through one.
IoResult<> check_no_links(const fs::path& install_dir, const std::string& folder_name);

// The mark that make_game_folder wrote. Unless kept, its end takes the mark away again: a download that never
// began must leave no folder marked as the client's, where the user might put files that an uninstall would
// then take for the game's. The folders themselves stay, as a refused download leaves them; found empty
// again, the next download marks them anew.
class MadeFolder {
 public:
  explicit MadeFolder(fs::path marked) : marked_(std::move(marked)) {}
  MadeFolder(MadeFolder&& other) noexcept : marked_(std::exchange(other.marked_, {})) {}
  MadeFolder& operator=(MadeFolder&&) = delete;
  ~MadeFolder();

  void keep() { marked_.clear(); }

 private:
  fs::path marked_;  // The game's folder, or empty when there is no mark to take away.
};

// Makes the game's folder `folder_name` (confined) inside the install directory, and the folders above it
// that are missing, with the mark when the game's folder is new or empty.
IoResult<MadeFolder> make_game_folder(const fs::path& install_dir, const std::string& folder_name);

// Whether the folder, not a link itself, holds the mark.
bool is_owned_folder(const fs::path& folder);

// The paths below the folder that are not folders, links included; linked folders are not entered.
IoResult<std::vector<fs::directory_entry>> list_files_recursive(const fs::path& folder);

// Opens the folder `relative` (confined, possibly empty) below `folder`, never through a link; with
// `make`, the missing folders on the way are made.
IoResult<common::File> open_folder(const fs::path& folder, std::string_view relative, bool make);

// The folders below `folder` that a download writes into, kept open so that each piece costs one open rather
// than one per folder on its path. It holds a few at a time. Thread-safe.
class OpenFolders {
 public:
  explicit OpenFolders(fs::path folder) : folder_(std::move(folder)) {}

  // As open_folder, making the missing folders.
  IoResult<std::shared_ptr<const common::File>> open(std::string_view relative);
  // Opens the piece's file (its confined name) for writing, keeping its content and making the folders above
  // it.
  IoResult<common::File> open_piece(std::string_view name, const FileEntry& piece);
  // The files that open_piece made, by confined name, each with the permissions it was given. They hold only
  // what was written through this object.
  std::unordered_map<std::string, mode_t> made_files() const { return *made_.lock(); }
  // Held while writing to the file `name`. The file system lets one writer at a time into a file and has the
  // others spin meanwhile; waiting here costs less.
  std::mutex& write_turn(std::string_view name) { return turn_of(write_turns_, name); }

 private:
  using Turns = std::array<std::mutex, 64>;
  static std::mutex& turn_of(Turns& turns, std::string_view name) {
    return turns[std::hash<std::string_view>()(name) % turns.size()];
  }

  // Only a file that no earlier piece opened can be new.
  IoResult<common::File> create(const common::File& parent, std::string_view name, const std::string& leaf,
                                mode_t mode);

  const fs::path folder_;
  common::Guarded<std::unordered_map<std::string, std::shared_ptr<const common::File>>> open_;
  common::Guarded<std::unordered_set<std::string>> opened_;
  common::Guarded<std::unordered_map<std::string, mode_t>> made_;
  Turns write_turns_;
  // Of the folders, held while making a file in one: the file system lets one thread at a time make files in
  // a folder and has the others spin meanwhile.
  Turns create_turns_;
};

// Deletes the files that `previous` lists and `files` does not, and the temporary files of an interrupted
// save of the state file; everything else stays, for the client did not write it. Nothing for `previous`
// when it is not known. The walk enters no linked folder. Returns the confined names of the listed files that
// are there.
IoResult<std::unordered_set<std::string>> remove_replaced_files(const fs::path& folder, const FileList& files,
                                                                const FileList* previous);

// What interrupted rewrites of the state file left in the folder (a link among them is removed, not
// followed).
void remove_state_leftovers(const fs::path& folder);

// Deletes the files of `names` (confined), the state file, the mark, and then the folders that this leaves
// empty, `folder` included.
void remove_written_files(const fs::path& folder, const std::unordered_set<std::string>& names);

// Once every piece is written: cuts off what is left of longer, older content and sets the permissions. A
// file of `made` (OpenFolders::made_files) that has its permissions already is left alone.
IoResult<> finish_files(const fs::path& folder, const DownloadInformation& information,
                        const std::unordered_map<std::string, mode_t>& made = {});

}  // namespace games::downloads::install_folder
