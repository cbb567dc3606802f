#pragma once

#include <exception>
#include <shared_mutex>

#include "common/guarded.h"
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
DatabaseWriteGuard borrow_data_mut();

// For tests that start the client on this process's data root: gives up the lock that keeps every other
// process away from it. This process must not save again while the other one runs.
void hand_over_data_root();

}  // namespace database::interface
