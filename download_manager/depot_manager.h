#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/schema.h"
#include "remote/error.h"

namespace download_manager::depot_manager {

struct DepotManifestContent {
  std::string versionId;

  static constexpr auto describe() {
    return common::schema::record("DepotManifestContent",
                                  common::schema::field("versionId", &DepotManifestContent::versionId));
  }
};

using DepotContent = std::map<std::string, std::vector<DepotManifestContent>>;  // By game id.
using ClaimCount = std::shared_ptr<std::atomic<std::uint64_t>>;

struct Depot {
  std::optional<std::uint64_t> speed;  // Bytes per millisecond.
  std::string endpoint;                // Ends in "/".
  ClaimCount in_flight = std::make_shared<std::atomic<std::uint64_t>>();
  std::optional<DepotContent> content;
  bool enabled = true;

  bool has_content(const std::string& game_id, const std::string& version_id) const;
};

// Counts as a load on its depot while it lives.
class DepotClaim {
 public:
  explicit DepotClaim(const Depot& depot);
  DepotClaim(DepotClaim&&) = default;
  ~DepotClaim();

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  ClaimCount in_flight_;
};

class DepotManager {
 public:
  // Asks the server for its depots, then times each and reads what it carries. A failure keeps the old list.
  common::Async<remote::Result<>> sync_depots();

  // Of the depots that carry the version, the one that has the most speed to spare for another chunk.
  remote::Result<DepotClaim> claim_depot(const std::string& game_id, const std::string& version_id);

 private:
  common::Guarded<std::vector<Depot>> depots_;
};

}  // namespace download_manager::depot_manager
