#pragma once

#include <memory>

#include "common/guarded.h"
#include "common/lazy.h"
#include "database/models.h"

namespace process {

// What the game library needs to know of game launching.
class ProcessManager {
 public:
  virtual ~ProcessManager() = default;

  // Whether this host can launch a version made for `target`. May take a database read borrow.
  virtual bool valid_platform(database::Platform target) const = 0;
};

// Locked after the AppState and before the database, and never across a network wait.
using SharedProcessManager = common::Guarded<std::unique_ptr<ProcessManager>>;
extern common::OnceCell<SharedProcessManager> PROCESS_MANAGER;

}  // namespace process
