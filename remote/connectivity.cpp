#include "remote/connectivity.h"

#include <atomic>
#include <variant>

#include "common/async_mutex.h"
#include "common/guarded.h"
#include "common/lazy.h"
#include "common/runtime.h"
#include "database/interface.h"
#include "remote/url.h"

namespace remote::connectivity {
namespace {

using common::Async;

// The known reachability in the two low bits and, above them, how many changes there have been, so that a
// delivery can tell whether it is still the latest and a change back and forth is never taken for none.
using Word = std::uint64_t;

Reachability reachability_of(Word word) { return static_cast<Reachability>(word & 3); }
Word after(Word word, Reachability next) { return ((word >> 2) + 1) << 2 | static_cast<Word>(next); }

struct Tracker {
  std::atomic<Word> word = 0;
  std::atomic<std::size_t> pending = 0;
  // Held for a whole delivery: the listener handles one change at a time, in order.
  common::AsyncMutex<std::monostate> delivering;
  common::Guarded<std::shared_ptr<Listener>> listener;
};

constinit const common::Lazy<Tracker> TRACKER{[] { return Tracker(); }};

bool is_server_origin(std::string_view url) {
  const auto target = Url::parse(url);
  if (!target) return false;
  const auto server = Url::parse(database::interface::borrow_data()->base_url);
  return server && target->origin() == server->origin();
}

void move_to(Tracker& tracker, Reachability next) {
  Word known = tracker.word.load(std::memory_order_acquire);
  while (!tracker.word.compare_exchange_weak(known, after(known, next), std::memory_order_acq_rel)) {
  }
}

Async<> deliver(Word change) {
  Tracker& tracker = *TRACKER;
  struct Done {
    Tracker& tracker;
    ~Done() { --tracker.pending; }
  } done{tracker};
  const auto turn = co_await tracker.delivering.lock();
  const std::shared_ptr<Listener> listener = *tracker.listener.lock();
  // A later change follows, and the listener hears of that one.
  if (!listener || tracker.word.load(std::memory_order_acquire) != change) co_return;
  if (reachability_of(change) == Reachability::Reachable) {
    co_await listener->server_reachable();
  } else {
    co_await listener->server_unreachable();
  }
}

}  // namespace

void set_listener(std::shared_ptr<Listener> listener) {
  *TRACKER->listener.lock() = std::move(listener);
  forget();
}

void forget() { move_to(*TRACKER, Reachability::Unknown); }

void observe(std::string_view url, bool answered) {
  Tracker& tracker = *TRACKER;
  const Reachability seen = answered ? Reachability::Reachable : Reachability::Unreachable;
  Word known = tracker.word.load(std::memory_order_acquire);
  if (reachability_of(known) == seen || !is_server_origin(url)) return;
  // Of requests that see the same change at once, one records it and the others find it recorded.
  while (!tracker.word.compare_exchange_weak(known, after(known, seen), std::memory_order_acq_rel)) {
    if (reachability_of(known) == seen) return;
  }
  ++tracker.pending;
  // The listener may wait for the application's locks, which is for the blocking pool to do.
  common::spawn(deliver(after(known, seen)), common::blocking_pool());
}

Reachability known() { return reachability_of(TRACKER->word.load(std::memory_order_acquire)); }

std::size_t pending() { return TRACKER->pending.load(); }

}  // namespace remote::connectivity
