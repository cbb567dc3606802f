#pragma once

#include <climits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/content_packer.h"
#include "testing/http_server.h"

namespace fakes {

// How a depot misbehaves on chunk requests.
struct DepotProfile {
  std::set<std::string> only_chunks;  // Empty for all.
  int only_first_attempts = INT_MAX;  // Of each chunk.

  Fault fault;
  bool corrupt = false;
  std::optional<Reply> reply;  // In place of the chunk.
};

// Stands in for a depot server: speedtest, manifest.json and content/<game id>/<version>/<chunk id>.
class Depot : public HttpServer {
 public:
  explicit Depot(unsigned threads = 2);

  void host(std::shared_ptr<const PackedVersion> version);
  // Also starts the count of attempts afresh.
  void set_profile(DepotProfile profile);
  // The rate at which all its chunk answers together are sent, from now on; 0 for no limit.
  void set_rate(std::uint64_t bytes_per_second);

  // The ids in the order in which they were asked for, repeats included.
  std::vector<std::string> requested_chunks() const;

 private:
  struct State;
  const std::shared_ptr<State> state_;
};

}  // namespace fakes
