#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Case {
  std::string name;
  std::function<void()> run;
  // Runs before every call, untimed: what a call needs to find, such as an empty folder.
  std::function<void()> prepare = {};
};

struct Rounds {
  // Rounds whose times are thrown away; the last one sets how many calls a case makes per round.
  int warm_up = 2;
  int measured = 21;
  // Cases quicker than this are called several times a round, so that a round's figure is not a clock tick.
  double seconds_per_round = 0.02;
  // Untimed calls at the start of each case's turn, which find the caches and the heap as the case before
  // left them; then every case is timed in the state that it leaves itself.
  int warm_calls = 0;
};

// The seconds per call of each case, round by round.
class Timings {
 public:
  explicit Timings(std::map<std::string, std::vector<double>, std::less<>> rounds)
      : rounds_(std::move(rounds)) {}

  // The median.
  double operator[](std::string_view name) const;
  // The median over the rounds of `reference`'s time over `ours` in the same round: more than 1 means ours
  // is faster. Both ran within one round, so a load that comes and goes touches both alike.
  double ratio(std::string_view reference, std::string_view ours) const;

 private:
  const std::vector<double>& of(std::string_view name) const;

  std::map<std::string, std::vector<double>, std::less<>> rounds_;
};

// Every round calls every case in turn, in the opposite order to the round before, so that no case always
// follows the same one. Prints a table of medians and spreads.
Timings measure(const std::vector<Case>& cases, const Rounds& rounds = {});

// One figure on a line of its own, for scripts. In a "..._ratio", more than 1 means we are faster or smaller.
void report(std::string_view name, double value);

}  // namespace bench
