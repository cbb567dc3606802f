#include "tools/demo/demo.h"

#include <fmt/core.h>

#include <cstdlib>
#include <map>

#include "remote/url.h"
#include "testing/catalogue.h"

namespace demo {

const std::vector<SampleGame> kSampleGames = {
    {"lantern-drift", "3b7e0c52-8a1d-4f6e-9c2b-5d4a1e7f0a01", "Lantern Drift",
     "Catch the lanterns before they drift away.",
     "Lanterns rise over the bay all night. **Click** them before they leave the sky; you have 45 seconds.",
     "#0b1026", "#ff9f43"},
    {"tidepool-sums", "8c2f4e61-0b3a-4d7c-a5e9-2f6b8d1c3e02", "Tidepool Sums",
     "Count the shells before the tide returns.",
     "Ten rounds of quick sums at the water's edge. Pick the right total of shells in each pool.", "#0e4d64",
     "#7bdff2"},
    {"marlow-harbour", "6f1c2b9e-3d4a-4e5f-8a7b-1c2d3e4f5a6b", "Marlow Harbour",
     "Match the harbour's flags in pairs.",
     "Turn two flags at a time and find every pair. Signed in to the edition, it plays online.", "#1d3557",
     "#e63946"},
};

namespace {

namespace fs = std::filesystem;
using fakes::Reply;

// A night-sky gradient with a moon, a dark sea line and the name.
std::string cover_svg(const SampleGame& game, int width, int height) {
  constexpr std::string_view kTemplate =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{2}"/><stop offset="1" stop-color="{3}"/></linearGradient></defs>
<rect width="{0}" height="{1}" fill="url(#g)"/>
<circle cx="{4}" cy="{5}" r="{6}" fill="#fff6d5" opacity="0.85"/>
<path d="M0 {7} Q {8} {9} {0} {7} V {1} H 0 Z" fill="#000" opacity="0.25"/>
<text x="50%" y="{10}" text-anchor="middle" font-family="sans-serif" font-weight="bold" font-size="{11}" fill="#fff">{12}</text>
</svg>)svg";
  return fmt::format(kTemplate, width, height, game.sky, game.sea, width * 3 / 4, height / 4,
                     std::min(width, height) / 8, height * 7 / 10, width / 2, height * 6 / 10,
                     height * 9 / 10, std::max(12, std::min(width / 12, height / 8)), game.name);
}

Reply svg_reply(std::string svg) { return {200, std::move(svg), {{"Content-Type", "image/svg+xml"}}}; }

std::string query_value(const std::string& target, std::string_view key) {
  const auto url = remote::Url::parse("http://x" + target);
  if (!url) return "";
  const std::string query = url->path_and_query().substr(url->path().size());
  for (std::size_t at = query.find_first_not_of('?'); at < query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = std::string_view(query).substr(at, end - at);
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=') {
      return remote::percent_decode(pair.substr(key.size() + 1));
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

DemoServers::DemoServers(const fs::path& samples) {
  server.serve_sign_in(kUser);
  edition.add_account(kAccount);
  contacts.add_account(
      kAccount.contacts_token,
      {{"id", 2001}, {"nickname", kUser.displayName}, {"avatar_url", ""}, {"tx_im_user_id", "im-2001"}});

  std::vector<games::Game> library;
  std::map<std::string, std::string> manifests;  // By game id.
  for (const SampleGame& sample : kSampleGames) {
    const std::string id = sample.id;
    const auto packed = std::make_shared<fakes::PackedVersion>(
        fakes::pack_folder(samples / sample.folder, id, "1.0", 1 << 20));
    depot.host(packed);
    manifests[id] = packed->manifest_answer();

    library.push_back({.id = id,
                       .type = "Game",
                       .mName = sample.name,
                       .mShortDescription = sample.tagline,
                       .mDescription = sample.description,
                       .mIconObjectId = id + "-icon",
                       .mBannerObjectId = id + "-banner",
                       .mCoverObjectId = id + "-cover",
                       .mImageLibraryObjectIds = {id + "-banner"},
                       .mImageCarouselObjectIds = {id + "-banner"},
                       .libraryPath = sample.folder});
    server.api("GET", "object/" + id + "-icon", svg_reply(cover_svg(sample, 256, 256)));
    server.api("GET", "object/" + id + "-cover", svg_reply(cover_svg(sample, 600, 900)));
    server.api("GET", "object/" + id + "-banner", svg_reply(cover_svg(sample, 1600, 600)));

    fakes::serve_version_options(server, id, {{"1.0", database::Platform::Linux}});
    database::GameVersion version{.game_id = id, .version_id = "1.0", .display_name = "1.0"};
    version.launches.push_back({"play", "Play", "game.py", database::Platform::Linux});
    fakes::serve_version(server, version);
  }
  fakes::serve_library(server, library, {fakes::sample_collection({library[0], library[2]})});
  server.api("GET", "game/manifest", [manifests](const fakes::Request& request) {
    const auto found = manifests.find(query_value(request.target, "id"));
    return found == manifests.end() ? fakes::server_error(404, "No such game") : Reply{200, found->second};
  });
  fakes::serve_depots(server, {depot.url()});
}

void DemoServers::point_clients_here() const {
  setenv("EDITION_SERVER_URL", server.url().c_str(), 1);
  setenv("CONTACTS_API_BASE", contacts.api_base().c_str(), 1);
  setenv("PARTNER_GAME_ID", kSampleGames.back().id, 1);
}

}  // namespace demo
