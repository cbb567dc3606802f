/*
 * Runs the database's life in a sandboxed data folder: set-up at the first borrow, the save when a
 * write borrow is released, recovery of a file that cannot be read, and the errors that end the
 * process. Tests plant files first, because the first borrow is what loads them. A borrow kept in
 * a variable lasts to the end of its scope; one used as a temporary is released, and so saved, at
 * the end of the statement.
 */
#include "database/interface.h"

#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <thread>

#include "common/files.h"
#include "common/runtime.h"
#include "common/thread_rules.h"
#include "database/file.h"
#include "database/key.h"
#include "testing/sandbox_test.h"

namespace database::interface {
namespace {

using fakes::file_text;
using fakes::put_file;
using testing::Contains;
using testing::StartsWith;

class DatabaseTest : public fakes::SandboxTest {
 protected:
  // Reads the file anew, never the copy in memory. The first value() demands a read without error,
  // the second that the file exists.
  Database on_disk() const { return load_database(file).value().value(); }
  // The cache folder /c differs from the one that set-up picks, so a test can tell a loaded file
  // from a fresh one.
  std::string fresh_text() const { return write_database_text(Database::fresh("/g", {}, "/c")).value(); }

  static std::string encrypted(std::string text, const DatabaseKey& key = *DATABASE_CIPHER) {
    common::Keystream(key.key, key.initial_counter).apply(text);
    return text;
  }

  const fs::path file = data_root / "pellum.db";
  const fs::path backup = data_root / "pellum.db.backup-1800000000";
  fakes::ManualClock& clock = fakes::ManualClock::install();
};

TEST_F(DatabaseTest, FirstStartMakesTheFoldersAndAPrivateEncryptedFile) {
  const auto db = borrow_data();
  EXPECT_THAT(db->applications.installDirs, testing::ElementsAre(data_root / "games"));
  EXPECT_EQ(db->cache_dir, data_root / "cache");
  EXPECT_FALSE(db->old_database_path);

  const std::vector<fs::path> entries(fs::directory_iterator(data_root), {});
  // The match is exact, so a temporary file or recovery marker left behind would fail it.
  EXPECT_THAT(entries, testing::UnorderedElementsAre(file, data_root / "games", data_root / "logs",
                                                     data_root / "cache", data_root / "pfx",
                                                     data_root / "pellum.lock"));
  EXPECT_EQ(file_text(file), encrypted(write_database_text(*db).value()));
  EXPECT_EQ(fs::status(data_root).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

TEST_F(DatabaseTest, LaterStartLoadsWithoutWriting) {
  // A save writes no comments, so any rewrite would change these bytes.
  const std::string bytes = encrypted(fresh_text() + " // gone after any save");
  put_file(file, bytes);
  put_file(data_root / "pellum.db.tmp-a1B2c3", "left by a save that a crash cut short");
  EXPECT_EQ(borrow_data()->cache_dir, "/c");
  EXPECT_EQ(file_text(file), bytes);
  EXPECT_FALSE(fs::exists(data_root / "pellum.db.tmp-a1B2c3"));
}

// The values index the array in the test below, so both must keep the same order.
enum Damage { Empty, OtherKey, TrailingText };
class Recovery : public DatabaseTest, public testing::WithParamInterface<Damage> {};
INSTANTIATE_TEST_SUITE_P(Database, Recovery, testing::Values(Empty, OtherKey, TrailingText));

TEST_P(Recovery, KeepsTheOldBytesAndStartsAfresh) {
  const std::string bytes[] = {"", encrypted(fresh_text(), {{7}, {8}}), encrypted(fresh_text() + "x")};
  put_file(file, bytes[GetParam()]);
  put_file(data_root / "cache" / "stale", "x");

  EXPECT_EQ(borrow_data()->old_database_path, backup);
  EXPECT_EQ(file_text(backup), bytes[GetParam()]);
  EXPECT_TRUE(fs::is_empty(data_root / "cache"));
  EXPECT_EQ(on_disk().cache_dir, data_root / "cache");
  EXPECT_THAT(log.lines("database::interface"),
              testing::IsSupersetOf(
                  {StartsWith("warning: "), StartsWith("info: old database stored at: " + backup.native())}));
}

TEST_F(DatabaseTest, RecoveryNeverReplacesABackupNorAnUnreadableFile) {
  put_file(backup, "earlier");
  // The link's target does not exist, so the file cannot be opened, and recovery has to move the
  // link itself. The backup name is taken, hence the suffix -1.
  fs::create_symlink("/unmounted/pellum.db", file);
  EXPECT_EQ(borrow_data()->old_database_path, backup.native() + "-1");
  EXPECT_EQ(fs::read_symlink(backup.native() + "-1"), "/unmounted/pellum.db");
  EXPECT_EQ(file_text(backup), "earlier");
  EXPECT_EQ(load_database(data_root / "nothing").value().has_value(), false);
}

// A crash after the rename, or after the fresh save, before the user was told.
class InterruptedRecovery : public DatabaseTest, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Database, InterruptedRecovery, testing::Bool());

TEST_P(InterruptedRecovery, IsReportedAtTheNextStartUntilTheUserIsTold) {
  const bool saved_fresh = GetParam();
  // The saved text has no field for the old path, so the marker carries it from one start to the
  // next.
  const fs::path marker = data_root / "pellum.db.recovering";
  put_file(marker, backup.native());
  put_file(data_root / "cache" / "stale", "x");
  if (saved_fresh) put_file(file, encrypted(fresh_text()));

  EXPECT_EQ(borrow_data()->old_database_path, backup);
  // With a fresh database already on disk the cache is left alone; without one, recovery goes on
  // and empties it.
  EXPECT_EQ(fs::is_empty(data_root / "cache"), !saved_fresh);
  // A save alone does not remove the marker; the release that finds the path reset does.
  borrow_data_mut();
  EXPECT_TRUE(fs::exists(marker));
  borrow_data_mut()->old_database_path.reset();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DatabaseTest, SecondProcessOnTheDataRootIsRefusedAndTouchesNothing) {
  fs::create_directories(data_root);
  const auto other = common::File::open(data_root / "pellum.lock", O_RDWR | O_CREAT).value();
  // flock ties a lock to the open file, not to the process, so this separate open conflicts with
  // the program's own and can play the other process. The lock lasts while "other" is alive.
  ASSERT_EQ(::flock(other.descriptor(), LOCK_EX | LOCK_NB), 0);
  put_file(file, "another process's database");
  EXPECT_EQ(fatal_message_of(borrow_data), "Another Pellum is already running with the data folder " +
                                               data_root.native() + ". Close it, then start Pellum again");
  EXPECT_EQ(file_text(file), "another process's database");
}

TEST_F(DatabaseTest, FailedSetUpIsNeverRunAgain) {
  put_file(data_root / "logs", "a file in the way");
  EXPECT_THAT(fatal_message_of(borrow_data),
              StartsWith("Failed to create directory " + (data_root / "logs").native() + " with error "));
  fs::remove(data_root / "logs");
  EXPECT_THROW(borrow_data_mut(), common::FatalError);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DatabaseTest, EveryReleaseSavesTheWholeState) {
  {
    // The threads are joined where this scope ends: 8 writers with 5 rounds each add 40 to the
    // default 4.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([] {
        for (int round = 0; round < 5; ++round) ++borrow_data_mut()->settings.maxDownloadThreads;
      });
    }
  }
  EXPECT_EQ(on_disk().settings.maxDownloadThreads, 44u);

  fs::remove(file);
  // No field changes here; the release still writes everything, so the lost file comes back whole.
  borrow_data_mut();
  EXPECT_EQ(on_disk().settings.maxDownloadThreads, 44u);
}

TEST_F(DatabaseTest, EachReleaseReturnsOnceTheFileHoldsItsChange) {
  std::atomic<int> behind = 0;
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([&] {
        for (int round = 0; round < 5; ++round) {
          // The borrow ends as the inner lambda returns, and the count is returned by value, so
          // the file is read after the save.
          const auto mine = [] { return ++borrow_data_mut()->settings.maxDownloadThreads; }();
          // Other writers may have raised the count further, so only a smaller one means that the
          // release came back too early.
          if (load_database(file).value()->settings.maxDownloadThreads < mine) ++behind;
        }
      });
    }
  }
  EXPECT_EQ(behind, 0);
  EXPECT_EQ(on_disk().settings.maxDownloadThreads, 44u);
}

// A task's change runs on the blocking pool, where its save may wait on the disk, and learns of a failed
// save.
TEST_F(DatabaseTest, ATasksChangeIsSavedOffTheWorkers) {
  const auto change = [](std::string url) -> common::Async<common::ThreadKind> {
    co_return co_await with_data_mut([&](Database& db) {
      db.base_url = url;
      return common::this_thread_kind();
    });
  };
  EXPECT_EQ(common::block_on(change("https://saved.example/")), common::ThreadKind::Blocking);
  EXPECT_EQ(on_disk().base_url, "https://saved.example/");

  const std::string message = "database failed to save with error path contains invalid UTF-8 characters";
  // The byte 0xff never occurs in UTF-8, so the writer refuses the path and the file keeps its
  // last state.
  const auto fail = [] { common::block_on(with_data_mut([](Database& db) { db.cache_dir = "\xff"; })); };
  EXPECT_EQ(fatal_message_of(fail), message);
  EXPECT_EQ(on_disk().cache_dir, data_root / "cache");
}

TEST_F(DatabaseTest, FailedSaveIsFatalAndKeepsTheFile) {
  const std::string message = "database failed to save with error path contains invalid UTF-8 characters";
  EXPECT_EQ(fatal_message_of([] { borrow_data_mut()->cache_dir = "\xff"; }), message);
  EXPECT_THAT(log.lines("database::interface"), Contains("error: " + message));
  // The failed change stays in memory, and the lock can still be borrowed.
  EXPECT_EQ(borrow_data()->cache_dir, "\xff");
  EXPECT_EQ(on_disk().cache_dir, data_root / "cache");
}

TEST_F(DatabaseTest, FatalErrorInsideAWriteBorrowPoisonsTheLockAndEndsTheProcess) {
  static bool aborted = false;
  common::set_abort_hook([] { aborted = true; });
  const auto die_half_way = [] {
    // This borrow is released while the error unwinds. The release must not save the half-made
    // change: it logs, calls the abort hook and leaves the lock poisoned for later borrows.
    const auto db = borrow_data_mut();
    db->base_url = "half done";
    common::fatal("boom");
  };
  EXPECT_EQ(fatal_message_of(die_half_way), "boom");
  EXPECT_TRUE(aborted);
  EXPECT_THAT(log.lines(), Contains(StartsWith("error: failed to lock database to save")));
  EXPECT_EQ(fatal_message_of(borrow_data),
            "database borrow failed with error poisoned lock: another task failed inside");
  EXPECT_EQ(fatal_message_of(borrow_data_mut),
            "database borrow mut failed with error poisoned lock: another task failed inside");
  EXPECT_EQ(on_disk().base_url, "");
}

}  // namespace
}  // namespace database::interface
