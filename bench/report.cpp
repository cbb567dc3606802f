/*
 * Times cases round by round and reduces the times to medians and ratios. The measuring loop keeps
 * one figure per case for each measured round, in round order, and hands them to the timings
 * object. Equal positions in two cases' lists therefore belong to the same round, which the ratio
 * relies on.
 */
#include "bench/report.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "src/logging.h"

namespace bench {
namespace {

// Every bench runs the client, in this process or as a child that inherits the environment: at warnings its
// log leaves the output to the figures. A level that whoever runs the bench has set wins.
[[maybe_unused]] const bool quiet_client = ::setenv(pellum_app_lib::logging::kLevelVariable, "warn", 0) == 0;

// Takes a copy because nth_element reorders it, while the stored rounds must keep their order.
double median(std::vector<double> values) {
  if (values.empty()) throw std::invalid_argument("no rounds");
  const auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  // Everything before the middle is now no greater than it, so the largest there is the other
  // middle value: 4, 1, 3, 2 gives (3 + 2) / 2 = 2.5.
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// Seconds per call over `calls` calls, each prepared outside the clock.
double time_calls(const Case& one, int calls) {
  std::chrono::steady_clock::duration spent{};
  for (int call = 0; call < calls; ++call) {
    // Calling an empty std::function would throw, and a case may have no preparation.
    if (one.prepare) one.prepare();
    const auto start = std::chrono::steady_clock::now();
    one.run();
    spent += std::chrono::steady_clock::now() - start;
  }
  return std::chrono::duration<double>(spent).count() / calls;
}

}  // namespace

const std::vector<double>& Timings::of(std::string_view name) const {
  const auto found = rounds_.find(name);
  if (found == rounds_.end()) throw std::invalid_argument(fmt::format("no case {}", name));
  return found->second;
}

double Timings::operator[](std::string_view name) const { return median(of(name)); }

double Timings::ratio(std::string_view reference, std::string_view ours) const {
  const std::vector<double>& theirs = of(reference);
  const std::vector<double>& mine = of(ours);
  std::vector<double> ratios;
  // Pairs the rounds before taking the median: 2, 4, 9 over 1, 4, 3 gives 2, 1, 3 and so 2, where
  // the medians alone would give 4 / 3.
  for (std::size_t round = 0; round < mine.size(); ++round) ratios.push_back(theirs[round] / mine[round]);
  return median(std::move(ratios));
}

Timings measure(const std::vector<Case>& cases, const Rounds& rounds) {
  std::vector<int> calls(cases.size(), 1);
  std::map<std::string, std::vector<double>, std::less<>> seconds;
  for (int round = 0; round < rounds.warm_up + rounds.measured; ++round) {
    for (std::size_t turn = 0; turn < cases.size(); ++turn) {
      const std::size_t index = round % 2 == 0 ? turn : cases.size() - 1 - turn;
      for (int call = 0; call < rounds.warm_calls; ++call) time_calls(cases[index], 1);
      const double per_call = time_calls(cases[index], calls[index]);
      if (round >= rounds.warm_up) {
        seconds[cases[index].name].push_back(per_call);
      } else if (round == rounds.warm_up - 1) {
        // At 0.003 s a call, 0.02 s a round needs 7 calls. Without warm-up rounds the count stays
        // 1.
        calls[index] = std::max(1, static_cast<int>(std::ceil(rounds.seconds_per_round / per_call)));
      }
    }
  }

  fmt::print("{:<20} {:>12} {:>12} {:>12} {:>12}\n", "case", "median ms", "min ms", "max ms", "calls");
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const std::vector<double>& times = seconds[cases[index].name];
    const auto [least, most] = std::ranges::minmax(times);
    // The last column reads rounds x calls per round, such as 21x7.
    fmt::print("{:<20} {:>12.3f} {:>12.3f} {:>12.3f} {:>7}x{:<4}\n", cases[index].name, median(times) * 1000,
               least * 1000, most * 1000, rounds.measured, calls[index]);
  }
  std::fflush(stdout);
  return Timings(std::move(seconds));
}

void report(std::string_view name, double value) {
  fmt::print("bench {} {:.3f}\n", name, value);
  std::fflush(stdout);
}

}  // namespace bench
