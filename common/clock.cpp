/*
 * Holds the process's current clock, which is the real one until set_clock puts another in its
 * place.
 */
#include "common/clock.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace common {
namespace {

namespace asio = boost::asio;
namespace chrono = std::chrono;

class SystemClock final : public Clock {
 public:
  Instant now() const override { return chrono::steady_clock::now(); }

  std::uint64_t unix_seconds() const override {
    const auto seconds = chrono::floor<chrono::seconds>(chrono::system_clock::now().time_since_epoch());
    // A time before 1970 counts negative and would turn into a huge unsigned number.
    return std::max<std::int64_t>(seconds.count(), 0);
  }

  Async<> sleep_until(Instant deadline) override {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// Constant initialisation makes clock() usable even from the static initialisers of other files.
constinit SystemClock system_clock;
constinit std::atomic<Clock*> current{&system_clock};

}  // namespace

std::uint64_t Clock::milliseconds_since(Instant start) const {
  // Rounds down, so 1.9 ms gives 1. `start` must not lie after now(): the negative count would
  // wrap.
  return chrono::floor<chrono::milliseconds>(now() - start).count();
}

Clock& clock() { return *current.load(); }

void set_clock(Clock& replacement) { current = &replacement; }

}  // namespace common
