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
};

// Times the cases with Google Benchmark, prints its table and returns each one's wall time in seconds.
std::map<std::string, double> measure(const std::vector<Case>& cases);

// One figure on a line of its own, for scripts. In a "..._ratio", more than 1 means we are faster or smaller.
void report(std::string_view name, double value);

}  // namespace bench
