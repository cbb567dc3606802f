#pragma once

#include <exception>
#include <shared_mutex>
#include <type_traits>

#include "common/guarded.h"
#include "common/on_blocking_pool.h"
#include "common/rw_lock.h"
#include "database/models.h"

// The one way to the stored state. The first borrow of the process sets the database up.
//
// A thread holds at most one borrow at a time and never holds one across a co_await. URL building, the
// Authorization header and the object cache borrow for themselves, so they count as a second borrow.
namespace database::interface {

using DatabaseReadGuard = common::Locked<const Database, std::shared_lock<common::WriterPreferringLock>>;

// Exclusive access. Its end rewrites the database file, whether or not anything changed.
class DatabaseWriteGuard {
 public:
  DatabaseWriteGuard(const DatabaseWriteGuard&) = delete;
  DatabaseWriteGuard& operator=(const DatabaseWriteGuard&) = delete;
  ~DatabaseWriteGuard() noexcept(false) { release(); }

  Database& operator*() const { return database_; }
  Database* operator->() const { return &database_; }

 private:
  friend DatabaseWriteGuard borrow_data_mut();

  explicit DatabaseWriteGuard(Database& database) : database_(database) {}
  void release();

  Database& database_;
  const int exceptions_at_start_ = std::uncaught_exceptions();
};

DatabaseReadGuard borrow_data();
// Not on a worker: the end of the borrow waits for the save.
DatabaseWriteGuard borrow_data_mut();

// For a task: runs `change` under a write borrow on the blocking pool, where the save may wait on the disk,
// and gives back what it returns. The task waits meanwhile, so its next borrow comes after the save; a failed
// save is thrown here, as at the end of a borrow.
template <class Change>
auto with_data_mut(Change change) -> common::Async<std::invoke_result_t<Change&, Database&>> {
  return common::on_blocking_pool(
      [change = std::move(change)]() mutable { return change(*borrow_data_mut()); });
}

// For tests that start the client on this process's data root: gives up the lock that keeps every other
// process away from it. This process must not save again while the other one runs.
void hand_over_data_root();

}  // namespace database::interface
