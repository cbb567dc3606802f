// Encoding and decoding a cached library of 5,000 games, against Boost.JSON on the same records. Boost.JSON
// is timed from and to its own document, without the further step between that and our records.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include "bench/report.h"
#include "common/json_writer.h"
#include "testing/catalogue.h"

int main() {
  const games::FetchLibraryResponse library{fakes::sample_library(5000)};
  const std::string encoded = games::encode_library(library);
  const std::string json = common::json::write(library);
  const boost::json::value document = boost::json::parse(json);

  // Each side reads from a string made once and returns a string or a value of its own that it then frees,
  // and each turn starts with a call of its own, so that neither is timed on the heap the other left.
  const bench::Timings seconds = bench::measure(
      {
          {"encode", [&] { benchmark::DoNotOptimize(games::encode_library(library)); }},
          {"json_serialize", [&] { benchmark::DoNotOptimize(boost::json::serialize(document)); }},
          {"decode", [&] { benchmark::DoNotOptimize(games::decode_library(encoded).value()); }},
          {"json_parse", [&] { benchmark::DoNotOptimize(boost::json::parse(json)); }},
      },
      {.measured = 31, .warm_calls = 1});
  bench::report("cache_encode_ratio", seconds.ratio("json_serialize", "encode"));
  bench::report("cache_decode_ratio", seconds.ratio("json_parse", "decode"));
  bench::report("cache_size_ratio", static_cast<double>(json.size()) / encoded.size());
}
