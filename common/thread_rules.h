#pragma once

#include <source_location>
#include <string_view>

// The rules of which thread may do what, checked where they could be broken: each call that may block says
// so before it does. Without NDEBUG a broken rule stops the process with a message that names the wait and
// the thread; with it the checks cost nothing.
namespace common {

enum class ThreadKind { Main, Worker, Blocking, Other };

ThreadKind this_thread_kind();

// The runtime's pools mark their own threads; the window system's loop marks the main thread.
void mark_this_thread(ThreadKind kind);

// Before a short wait on the disk (a file read or written, the database saved): never on a worker.
void expect_may_block(std::string_view what);

// Before a wait with no bound (a folder walked, the credential store, which may wait for the user to unlock
// it, a task waited for): neither on a worker nor on the main thread.
void expect_may_block_long(std::string_view what);

// Where only the main thread may be, as in the window system's calls.
void expect_main_thread(std::source_location where = std::source_location::current());

}  // namespace common
