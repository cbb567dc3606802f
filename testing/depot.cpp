/*
 * Serves the chunks of hosted versions and misbehaves as the current profile says. The routes
 * share one State with the depot, so a new profile or rate also applies to versions hosted
 * earlier.
 */
#include "testing/depot.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "common/guarded.h"

namespace fakes {
namespace {

std::string chunk_id_of(const Request& request) {
  return request.path().substr(request.path().rfind('/') + 1);
}

struct Behaviour {
  DepotProfile profile;
  std::map<std::string, int> attempts;

  Reply answer(const std::string& id, std::string_view chunk) {
    const bool chosen = profile.only_chunks.empty() || profile.only_chunks.contains(id);
    // Only chosen chunks are counted, since the test stops early for others. With
    // only_first_attempts at 2, the third request for a chunk is answered properly.
    if (!chosen || ++attempts[id] > profile.only_first_attempts) return {.borrowed_body = chunk};
    if (profile.reply) return *profile.reply;
    if (!profile.corrupt) return {.fault = profile.fault, .borrowed_body = chunk};
    Reply reply{.body = std::string(chunk), .fault = profile.fault};
    // Flips one bit in a copy: the length stays right, the checksum does not, and the hosted chunk
    // is unharmed.
    reply.body.back() ^= 1;
    return reply;
  }
};

}  // namespace

struct Depot::State {
  boost::json::object content;  // The versions of each game, by game id.
  common::Guarded<Behaviour> behaviour;
  const std::shared_ptr<Pace> pace = std::make_shared<Pace>(0);
};

Depot::Depot(unsigned threads) : HttpServer(std::nullopt, threads), state_(std::make_shared<State>()) {
  on("GET", "/speedtest", Reply{200, noise(1000, 0)});
  on("GET", "/manifest.json", Reply{200, R"({"content":{}})"});
}

void Depot::host(std::shared_ptr<const PackedVersion> version) {
  auto& versions = state_->content[version->game_id];
  if (!versions.is_array()) versions.emplace_array();
  versions.get_array().push_back(boost::json::object{{"versionId", version->version}});
  // The listing is a fixed reply, so it is rebuilt with every version added.
  on("GET", "/manifest.json",
     Reply{200, boost::json::serialize(boost::json::object{{"content", state_->content}})});
  // The route shares ownership of the version, because replies borrow the chunk's bytes instead of
  // copying them.
  on("GET", "/content/" + version->game_id + '/' + version->version + "/*",
     [state = state_, version](const Request& request) {
       const auto chunk = version->chunks.find(chunk_id_of(request));
       if (chunk == version->chunks.end()) return Reply{404, "no such chunk"};
       Reply reply = state->behaviour.lock()->answer(chunk->first, chunk->second);
       reply.fault.pace = state->pace;
       return reply;
     });
}

// Replaces the whole Behaviour, so attempts are counted from zero again.
void Depot::set_profile(DepotProfile profile) { *state_->behaviour.lock() = {std::move(profile)}; }

void Depot::set_rate(std::uint64_t bytes_per_second) { state_->pace->set_rate(bytes_per_second); }

std::vector<std::string> Depot::requested_chunks() const {
  std::vector<std::string> ids;
  // Repeated requests appear repeatedly, and unknown chunks are included.
  for (const Request& request : requests("/content/")) ids.push_back(chunk_id_of(request));
  return ids;
}

}  // namespace fakes
