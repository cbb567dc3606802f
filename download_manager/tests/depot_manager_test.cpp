/*
 * Runs DepotManager against a fake server and fake depots. A clock that moves only when it is read
 * makes the measured speeds exact, so the tests can predict which depot each claim gets. Claims
 * pile up in the fixture, because the load they put on a depot is part of what is tested.
 */
#include "download_manager/depot_manager.h"

#include "testing/catalogue.h"
#include "testing/client_test.h"
#include "testing/depot.h"

namespace download_manager::depot_manager {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using fakes::outcome_of;
using fakes::Reply;

class Depots : public fakes::ClientTest {
 protected:
  static void host(fakes::Depot& depot, std::string game_id, std::string version) {
    depot.host(std::make_shared<fakes::PackedVersion>(fakes::PackedVersion{game_id, version}));
  }

  std::string sync() { return outcome_of(common::block_on(manager.sync_depots())); }

  // The claim is held until the test ends.
  std::string claim() { return claims.emplace_back(manager.claim_depot("g", "v").value()).endpoint(); }

  DepotManager manager;
  std::vector<DepotClaim> claims;
};

// Each reading is one step later than the last, so a speed test of N bytes that arrive in one piece takes
// two.
class SteppingClock final : public common::Clock {
 public:
  // Installs itself as the clock in use and does not take itself out again, so the tests make
  // their instances static.
  explicit SteppingClock(common::Duration step) : step_(step) { common::set_clock(*this); }

  // The counter is mutable because reading the time, a const operation, is what moves it on.
  common::Instant now() const override { return common::Instant(step_ * ++readings_); }
  std::uint64_t unix_seconds() const override { return 0; }
  common::Async<> sleep_until(common::Instant) override { co_return; }

 private:
  const common::Duration step_;
  mutable std::atomic<int> readings_ = 0;
};

TEST_F(Depots, ClaimsFollowEachDepotsShareOfItsSpeed) {
  static const SteppingClock clock(5ms);
  fakes::Depot fast, slow, other_version, other_game;
  host(fast, "g", "v");
  host(slow, "g", "v");
  host(other_version, "g", "w");
  host(other_game, "h", "v");
  // The start, the piece and the end of the body take one reading each, so 10 ms pass: the speeds
  // are 1000 / 10 = 100 and 600 / 10 = 60.
  fast.on("GET", "/speedtest", Reply{200, std::string(1000, 'x')});
  slow.on("GET", "/speedtest", Reply{200, std::string(600, 'x')});
  fakes::serve_depots(server, {fast.url(), slow.url(), other_version.url(), other_game.url()});
  ASSERT_EQ(sync(), "ok");

  // The shares compared are 100 to 60, 50 to 60, 50 to 30, 33 to 30 and 25 to 30.
  for (const fakes::Depot* expected : {&fast, &slow, &fast, &fast, &slow})
    EXPECT_EQ(claim(), expected->url());
  // Ending the claims brings both counters back to zero, so the faster depot leads again.
  claims.clear();
  EXPECT_EQ(claim(), fast.url());
  // Game h and version w both exist, but no depot has them together.
  EXPECT_THAT(outcome_of(manager.claim_depot("h", "w")), StartsWith("There are no download depots"));
  for (const fakes::Request& request : fast.requests()) EXPECT_EQ(request.header("Authorization"), "");
}

TEST_F(Depots, EndlessSpeedTestIsCutOffAndATieGoesToTheLaterDepot) {
  // One step is the whole time limit, so the test stops after the first piece. A few bytes over
  // 4000 ms round down to speed 0 for both depots, which makes the tie.
  static const SteppingClock clock(4s);
  fakes::HttpServer depots;
  depots.on(
      "GET", "/*",
      Reply{.body = "never ends", .fault = {.after_body_bytes = 1, .gate = std::make_shared<fakes::Gate>()}});
  for (const char* path : {"/a/manifest.json", "/b/manifest.json"}) {
    depots.on("GET", path, Reply{500, R"({"content":{"g":[{"versionId":"v"}]}})"});
  }
  // Only the second endpoint lacks its final slash; the checks below expect it to be added before
  // any path is joined.
  fakes::serve_depots(server, {depots.url() + "a/", depots.url() + "b"});
  ASSERT_EQ(sync(), "ok");
  EXPECT_EQ(claim(), depots.url() + "b/");
  EXPECT_EQ(depots.requests("/b/speedtest").size(), 1u);
}

TEST_F(Depots, BrokenDepotsAreLeftOutAndAFailedSyncKeepsTheOldList) {
  fakes::Depot good, garbled;
  host(good, "g", "v");
  garbled.on("GET", "/manifest.json", Reply{200, "[]"});
  // One fails to parse, one cannot be reached and one sends a manifest of the wrong shape.
  const std::vector<std::string> broken{"not a url", unreachable.url(), garbled.url()};
  fakes::serve_depots(server, {broken[0], broken[1], broken[2], good.url()});
  ASSERT_EQ(sync(), "ok");
  EXPECT_THAT(log.lines("download_manager::depot_manager"),
              ElementsAre("info: syncing 4 depots...",
                          StartsWith("warning: failed to sync depot not a url/: ParsingError("),
                          HasSubstr(": FetchError("), HasSubstr(": FetchErrorLegacy(")));

  // First only broken depots, then no depots at all.
  for (const auto& endpoints : {broken, {}}) {
    fakes::serve_depots(server, endpoints);
    EXPECT_THAT(sync(), StartsWith("There are no download depots"));
  }
  server.api("GET", "depots", fakes::server_error(500, "down"));
  EXPECT_THAT(sync(), HasSubstr("expected a sequence"));
  // Three failed syncs later, the depot from the first one can still be claimed.
  EXPECT_EQ(claim(), good.url());

  ::setenv("FORCE_ENABLE_DEPOTS", "1", 1);
  fakes::serve_depots(server, broken);
  EXPECT_EQ(sync(), "ok");
  // Forcing lets the sync succeed and replace the list, but depots without a manifest have nothing
  // to claim.
  EXPECT_FALSE(manager.claim_depot("g", "v"));
}

}  // namespace
}  // namespace download_manager::depot_manager
