#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/async.h"

// Whether the stored server can be reached, as the answers of the asynchronous client show it. Only a change
// is news: a request whose outcome agrees with what is known does nothing more than one atomic read.
namespace remote::connectivity {

enum class Reachability : std::uint8_t { Unknown, Reachable, Unreachable };

// What the application does with a change. Changes come one at a time, in the order they happened, on the
// blocking pool, so a handler may wait for a lock; one that a later change has already undone by the time its
// turn comes is left out.
class Listener {
 public:
  virtual ~Listener() = default;
  // A request to the stored server failed to connect.
  virtual common::Async<> server_unreachable() = 0;
  // The stored server answered, whatever the status.
  virtual common::Async<> server_reachable() = 0;
};

// From now on the changes go to `listener` (none: nowhere), and the next outcome is news whatever it is.
void set_listener(std::shared_ptr<Listener> listener);

// The next outcome is news whatever it is: for when the application has set its status by other means, so
// that the two cannot stay apart.
void forget();

// The outcome of a request to `url`: an answer, or a failure to connect. Only the stored server's own origin
// counts, since a dead depot or another host is not the client offline. Never waits.
void observe(std::string_view url, bool answered);

Reachability known();
// The changes that the listener has still to be told of or is handling.
std::size_t pending();

}  // namespace remote::connectivity
