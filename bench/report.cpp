#include "bench/report.h"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

namespace bench {
namespace {

class Collector final : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_None) {}

  bool ReportContext(const Context& context) override {
    name_field_width_ = context.name_field_width;
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      seconds[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
  }

  std::map<std::string, double> seconds;
};

}  // namespace

std::map<std::string, double> measure(const std::vector<Case>& cases) {
  for (const Case& one : cases) {
    const auto repeat = [&one](benchmark::State& state) {
      for (auto _ : state) one.run();
    };
    benchmark::RegisterBenchmark(one.name.c_str(), repeat)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  return collector.seconds;
}

void report(std::string_view name, double value) {
  fmt::print("bench {} {:.3f}\n", name, value);
  std::fflush(stdout);
}

}  // namespace bench
