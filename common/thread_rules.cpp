/*
 * Keeps each thread's kind in a thread-local variable and compares it with what the caller is
 * about to do; on a mismatch it prints one line to stderr and aborts. A thread that was never
 * marked counts as Other, which passes both blocking checks but fails the main-thread one.
 */
#include "common/thread_rules.h"

#include <cstdio>
#include <cstdlib>

namespace common {
namespace {

thread_local ThreadKind this_kind = ThreadKind::Other;

// With NDEBUG the checks below are empty and nothing calls this, hence maybe_unused.
[[maybe_unused]] const char* name_of(ThreadKind kind) {
  switch (kind) {
    case ThreadKind::Main: return "the main thread";
    case ThreadKind::Worker: return "a worker thread";
    case ThreadKind::Blocking: return "a thread of the blocking pool";
    case ThreadKind::Other: return "a thread of its own";
  }
  return "an unknown thread";
}

// A broken rule is a fault in the program, not in its input: like a failed assert, it stops at once.
[[noreturn, maybe_unused]] void broken(std::string_view what, ThreadKind kind) {
  // A string_view need not end in a null byte, so its length goes along as the precision.
  std::fprintf(stderr, "thread rule broken: %.*s on %s\n", static_cast<int>(what.size()), what.data(),
               name_of(kind));
  std::abort();
}

}  // namespace

ThreadKind this_thread_kind() { return this_kind; }

void mark_this_thread(ThreadKind kind) { this_kind = kind; }

void expect_may_block([[maybe_unused]] std::string_view what) {
#ifndef NDEBUG
  if (this_kind == ThreadKind::Worker) broken(what, this_kind);
#endif
}

void expect_may_block_long([[maybe_unused]] std::string_view what) {
#ifndef NDEBUG
  if (this_kind == ThreadKind::Worker || this_kind == ThreadKind::Main) broken(what, this_kind);
#endif
}

void expect_main_thread([[maybe_unused]] std::source_location where) {
#ifndef NDEBUG
  if (this_kind != ThreadKind::Main) broken(where.function_name(), this_kind);
#endif
}

}  // namespace common
