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

  auto seconds = bench::measure({
      {"encode", [&] { benchmark::DoNotOptimize(games::encode_library(library)); }},
      {"json_serialize", [&] { benchmark::DoNotOptimize(boost::json::serialize(document)); }},
      {"decode", [&] { benchmark::DoNotOptimize(games::decode_library(encoded).value()); }},
      {"json_parse", [&] { benchmark::DoNotOptimize(boost::json::parse(json)); }},
  });
  bench::report("cache_encode_ratio", seconds["json_serialize"] / seconds["encode"]);
  bench::report("cache_decode_ratio", seconds["json_parse"] / seconds["decode"]);
  bench::report("cache_size_ratio", static_cast<double>(json.size()) / encoded.size());
}
