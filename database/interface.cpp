#include "database/interface.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/thread_rules.h"
#include "database/db.h"
#include "database/file.h"

namespace database::interface {
namespace {

using common::fatal;
using common::IoError;
using common::path_text;

constexpr common::Logger logger{"database::interface"};
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kLockFileName = "pellum.lock";
// Holds the path of the backup from the start of a recovery until the user has been told of it, so that a
// recovery cut short by a crash is still reported at the next start.
constexpr std::string_view kRecoveryMarkerName = "pellum.db.recovering";

struct SharedDatabase {
  const fs::path path;
  Database database;
  common::WriterPreferringLock lock;
  bool failed = false;  // A writer died half-way through a change. Guarded by the lock.
  std::atomic<bool> recovery_unreported = false;
  std::uint64_t version =
      0;  // Of the state in memory, one more at each write borrow's end. Guarded by the lock.
  // The saves write one at a time, and never an older state over a newer one. Taken only with the lock let
  // go.
  std::mutex saving;
  std::uint64_t written = 0;  // The version in the file. Guarded by `saving`.
};

constinit std::unique_ptr<common::File> data_root_lock;

// Two processes would each save their own state over the other's. The lock lasts as long as the process.
void lock_data_root(const fs::path& root) {
  const fs::path path = root / kLockFileName;
  auto file = common::File::open(path, O_RDWR | O_CREAT);
  // A process that is still ending, as right after a quit, gets a few seconds to let go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (file && ::flock(file->descriptor(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (file && ::flock(file->descriptor(), LOCK_EX | LOCK_NB) == 0) {
    data_root_lock = std::make_unique<common::File>(std::move(*file));
    return;
  }
  if (file && errno == EWOULDBLOCK) {
    // Not a crash: the other one keeps running.
    common::fatal_for_user(fmt::format(
        "Another Pellum is already running with the data folder {}. Close it, then start Pellum again",
        path_text(root)));
  }
  fatal(fmt::format("Failed to lock {} with error {}", path_text(path),
                    file ? IoError::from_errno().message : file.error().message));
}

// What an interrupted save left behind; with the data root locked, no save of another process is running.
void remove_temporary_files(const fs::path& root) {
  const std::string prefix = std::string(db::kDatabaseFileName) + std::string(common::kTemporaryMark);
  common::expect_may_block_long("walking a folder");
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    if (!entry.path().filename().native().starts_with(prefix)) continue;
    std::error_code ignored;
    if (!entry.is_symlink(ignored) && !entry.is_regular_file(ignored)) continue;
    logger.info("removing {}, left by an interrupted save", path_text(entry.path()));
    fs::remove(entry.path(), ignored);
  }
}

std::optional<fs::path> unreported_backup(const fs::path& root) {
  auto text = common::read_file(root / kRecoveryMarkerName);
  if (!text || text->empty()) return std::nullopt;
  return fs::path(std::move(*text));
}

void create_folder(const fs::path& folder, std::optional<fs::perms> permissions = std::nullopt) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    fatal(fmt::format("Failed to create directory {} with error {}", path_text(folder),
                      IoError::from(error).message));
  }
  // Not every file system has permissions to set.
  if (permissions) fs::permissions(folder, *permissions, error);
}

Database save_fresh(const fs::path& path, Database database) {
  if (const auto saved = save_database(path, database); !saved) {
    fatal("Database could not be created: " + saved.error());
  }
  return database;
}

fs::path unused_backup_path(const fs::path& path) {
  const std::string stem = fmt::format("{}.backup-{}", path.native(), common::clock().unix_seconds());
  fs::path backup = stem;
  std::error_code ignored;
  for (int suffix = 1; fs::exists(fs::symlink_status(backup, ignored)); ++suffix) {
    backup = fmt::format("{}-{}", stem, suffix);
  }
  return backup;
}

void empty_cache(const fs::path& cache_dir) {
  std::error_code error;
  fs::remove_all(cache_dir, error);
  if (!error) fs::create_directory(cache_dir, error);
  if (error) fatal("failed to recover from failed database: " + IoError::from(error).message);
}

Database recover_database(const std::string& load_error, const fs::path& path, const fs::path& games_dir,
                          const fs::path& cache_dir) {
  logger.warn("{}", load_error);
  const fs::path backup = unused_backup_path(path);
  logger.info("old database stored at: {}", path_text(backup));

  const fs::path marker = path.parent_path() / kRecoveryMarkerName;
  if (const auto marked = common::replace_file(marker, backup.native()); !marked) {
    fatal(fmt::format("failed to recover from failed database: cannot write {}: {}", path_text(marker),
                      marked.error().message));
  }
  std::error_code error;
  fs::rename(path, backup, error);
  if (error) {
    fatal(fmt::format("Could not rename database {} to {} with error {}", path_text(path), path_text(backup),
                      IoError::from(error).message));
  }
  empty_cache(cache_dir);
  return save_fresh(path, Database::fresh(games_dir, backup, cache_dir));
}

Database open_database(const fs::path& path, const fs::path& games_dir, const fs::path& cache_dir,
                       const std::optional<fs::path>& unreported) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::status_known(status)) {
    fatal(fmt::format("Failed to find if {} exists with error {}", path_text(path),
                      IoError::from(error).message));
  }
  if (fs::exists(status)) {
    auto loaded = load_database(path);
    if (!loaded) return recover_database(loaded.error(), path, games_dir, cache_dir);
    if (*loaded) {
      (*loaded)->old_database_path = unreported;
      return std::move(**loaded);
    }
  }
  // A recovery that ended after the rename: it is finished here.
  if (unreported) empty_cache(cache_dir);
  logger.debug("Creating database at path {}", path_text(path));
  return save_fresh(path, Database::fresh(games_dir, unreported, cache_dir));
}

SharedDatabase init_database() {
  const fs::path& root = *db::DATA_DIR;
  const fs::path path = root / db::kDatabaseFileName;
  const fs::path games_dir = root / "games";
  const fs::path cache_dir = root / "cache";

  logger.debug("creating data directory at {}", common::debug_quoted(root.native()));
  create_folder(root, fs::perms::owner_all);
  for (const fs::path& folder : {games_dir, root / "logs", cache_dir, root / "pfx"}) create_folder(folder);
  lock_data_root(root);
  remove_temporary_files(root);

  Database database = open_database(path, games_dir, cache_dir, unreported_backup(root));
  const bool unreported = database.old_database_path.has_value();
  return {.path = path, .database = std::move(database), .recovery_unreported = unreported};
}

constinit const common::Lazy<SharedDatabase> DATABASE{init_database};

std::string logged(std::string message) {
  logger.error("{}", message);
  return message;
}

// The message of the fatal error, when there is one. The state is turned into the file's bytes under a read
// borrow, so readers go on meanwhile and writers wait only for that; the file is written with the lock let
// go. A later borrow sees the state in memory, this release's change and any later one, while the file still
// has the one before; the releaser waits until the file has caught up with its change.
std::optional<std::string> save_current_state() {
  std::string bytes;
  std::uint64_t version = 0;
  bool recovery_reported = false;
  {
    std::shared_lock lock(DATABASE->lock);
    if (DATABASE->failed) return fmt::format("failed to lock database to save: {}", kPoisoned);
    auto made = database_file_bytes(DATABASE->database);
    if (!made) return logged("database failed to save with error " + made.error());
    bytes = std::move(*made);
    version = DATABASE->version;
    // The user has been told of the recovery once its path has been taken.
    recovery_reported = !DATABASE->database.old_database_path;
  }
  std::scoped_lock saving(DATABASE->saving);
  // A save of a later state, which holds this one's changes too, has overtaken this one.
  if (DATABASE->written > version) return std::nullopt;
  const auto saved = write_database_file(DATABASE->path, bytes);
  if (!saved) return logged("database failed to save with error " + saved.error());
  DATABASE->written = version;
  if (recovery_reported && DATABASE->recovery_unreported.exchange(false)) {
    std::error_code ignored;
    fs::remove(DATABASE->path.parent_path() / kRecoveryMarkerName, ignored);
  }
  return std::nullopt;
}

}  // namespace

DatabaseReadGuard borrow_data() {
  std::shared_lock lock(DATABASE->lock);
  if (DATABASE->failed) fatal(logged(fmt::format("database borrow failed with error {}", kPoisoned)));
  return {DATABASE->database, std::move(lock)};
}

DatabaseWriteGuard borrow_data_mut() {
  std::unique_lock lock(DATABASE->lock);
  if (DATABASE->failed) fatal(logged(fmt::format("database borrow mut failed with error {}", kPoisoned)));
  lock.release();
  return DatabaseWriteGuard(DATABASE->database);
}

void hand_over_data_root() { data_root_lock.reset(); }

void DatabaseWriteGuard::release() {
  common::expect_may_block("the end of a write borrow, which saves the database");
  if (std::uncaught_exceptions() > exceptions_at_start_) DATABASE->failed = true;
  ++DATABASE->version;
  DATABASE->lock.unlock();

  const auto failure = save_current_state();
  if (!failure) return;
  if (std::uncaught_exceptions() == 0) fatal(*failure);
  common::fatal_while_unwinding(*failure);
}

}  // namespace database::interface
