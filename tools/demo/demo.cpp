#include "tools/demo/demo.h"

#include <fmt/core.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cctype>
#include <cstdlib>
#include <map>

#include "common/guarded.h"
#include "remote/url.h"
#include "testing/catalogue.h"
#include "testing/content_packer.h"
#include "testing/sandbox.h"

namespace demo {

const std::vector<SampleGame> kSampleGames = {
    {.folder = "lantern-drift",
     .id = "3b7e0c52-8a1d-4f6e-9c2b-5d4a1e7f0a01",
     .name = "Lantern Drift",
     .tagline = "Catch the lanterns before they drift away.",
     .description = "Lanterns rise over the bay all night. **Click** them before they leave the sky; you "
                    "have 45 seconds.",
     .sky = "#0b1026",
     .sea = "#ff9f43",
     .gets_update = true},
    {.folder = "tidepool-sums",
     .id = "8c2f4e61-0b3a-4d7c-a5e9-2f6b8d1c3e02",
     .name = "Tidepool Sums",
     .tagline = "Count the shells before the tide returns.",
     .description = "Ten rounds of quick sums at the water's edge. Pick the right total of shells in each "
                    "pool, or play a "
                    "quick game of three.",
     .sky = "#0e4d64",
     .sea = "#7bdff2",
     .launches = {{"Play", "game.py"}, {"Quick game", "game.py --quick"}}},
    {.folder = "northwind-atlas",
     .id = "a4d2e8f1-6b3c-4a9d-8e7f-0c1b2a3d4e03",
     .name = "Northwind Atlas",
     .tagline = "Chart the northern isles.",
     .description = "Sail the northern sea and chart every isle. Its sea charts make it a large download.",
     .sky = "#0d2b45",
     .sea = "#9fd3c7",
     .large = true},
    {.folder = "beacon-tales",
     .id = "c7e9a1b3-5d2f-4c8e-9a6b-3f1e2d4c5b04",
     .name = "Beacon Tales",
     .tagline = "Stories of the lighthouse keepers.",
     .description = "Four short tales from the lighthouse at Skerry Point. Beacon Runtime tells them.",
     .sky = "#14213d",
     .sea = "#fca311",
     .launches = {{"Play", "tales.py"}},
     .runtime = "e2f4a6c8-1b3d-4e5f-a7b9-c1d3e5f7a905"},
    {.folder = "beacon-runtime",
     .id = "e2f4a6c8-1b3d-4e5f-a7b9-c1d3e5f7a905",
     .name = "Beacon Runtime",
     .tagline = "Tells the tales of Beacon Tales.",
     .description = "The runtime that Beacon Tales needs to be told.",
     .sky = "#212529",
     .sea = "#ffd166",
     .type = "Tool",
     .launches = {{"Beacon Runtime", "runtime.py"}}},
    {.folder = "marlow-harbour",
     .id = "6f1c2b9e-3d4a-4e5f-8a7b-1c2d3e4f5a6b",
     .name = "Marlow Harbour",
     .tagline = "Match the harbour's flags in pairs.",
     .description =
         "Turn two flags at a time and find every pair. Signed in to the edition, it plays online.",
     .sky = "#1d3557",
     .sea = "#e63946"},
};

const SampleGame& sample(const char* folder) {
  return *std::ranges::find_if(
      kSampleGames, [&](const SampleGame& game) { return std::string_view(game.folder) == folder; });
}

std::string version_id(const SampleGame& game, std::string_view version) {
  return fmt::format("{}-{}", game.folder, version);
}

struct DemoServers::Update {
  std::atomic<bool> published = false;
  common::Guarded<std::function<void(const SampleGame&)>> announce;
};

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using database::Platform;
using fakes::Reply;

constexpr std::size_t kChunkSize = 1 << 20;
constexpr std::uint64_t kRegionFileBytes = 16 << 20;

Reply typed(std::string body, const char* type) { return {200, std::move(body), {{"Content-Type", type}}}; }
Reply html(std::string body) { return typed(std::move(body), "text/html; charset=utf-8"); }

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != text.npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A night-sky gradient with a moon, a dark sea line and the name. `key` tells apart the gradients of the
// pictures that share one document.
std::string cover_svg(const SampleGame& game, int width, int height, std::string_view key = "g") {
  constexpr std::string_view kTemplate =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">
<defs><linearGradient id="{13}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{2}"/><stop offset="1" stop-color="{3}"/></linearGradient></defs>
<rect width="{0}" height="{1}" fill="url(#{13})"/>
<circle cx="{4}" cy="{5}" r="{6}" fill="#fff6d5" opacity="0.85"/>
<path d="M0 {7} Q {8} {9} {0} {7} V {1} H 0 Z" fill="#000" opacity="0.25"/>
<text x="50%" y="{10}" text-anchor="middle" font-family="sans-serif" font-weight="bold" font-size="{11}" fill="#fff">{12}</text>
</svg>)svg";
  return fmt::format(kTemplate, width, height, game.sky, game.sea, width * 3 / 4, height / 4,
                     std::min(width, height) / 8, height * 7 / 10, width / 2, height * 6 / 10,
                     height * 9 / 10, std::max(12, std::min(width / 12, height / 8)), escaped(game.name),
                     key);
}

// As the install dialog writes a size, so that the store agrees with it: kilobytes of 1024 bytes, then
// steps of a thousand, one decimal.
std::string size_text(std::uint64_t bytes) {
  double value = static_cast<double>(bytes) / 1024;
  const char* unit = "K";
  for (const char* next : {"M", "G", "T"}) {
    if (value < 1000) break;
    value /= 1000;
    unit = next;
  }
  return fmt::format("{:.1f} {}B", value, unit);
}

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

std::string origin_of(const std::string& url) { return url.substr(0, url.size() - 1); }

games::Game game_record(const SampleGame& sample) {
  const std::string id = sample.id;
  return {.id = id,
          .type = sample.type,
          .mName = sample.name,
          .mShortDescription = sample.tagline,
          .mDescription = sample.description,
          .mIconObjectId = id + "-icon",
          .mBannerObjectId = id + "-banner",
          .mCoverObjectId = id + "-cover",
          .mImageLibraryObjectIds = {id + "-banner"},
          .mImageCarouselObjectIds = {id + "-banner"},
          .libraryPath = sample.folder};
}

const SampleGame& game_of(std::string_view id) {
  return *std::ranges::find(kSampleGames, id,
                            [](const SampleGame& game) { return std::string_view(game.id); });
}

database::GameVersion version_record(const SampleGame& sample, const std::string& version,
                                     std::uint64_t index) {
  database::GameVersion record{.game_id = sample.id,
                               .version_id = version_id(sample, version),
                               .display_name = version,
                               .version_path = version,
                               .version_index = index};
  std::optional<database::LaunchConfigurationEmulator> runtime;
  if (sample.runtime) {
    runtime =
        database::LaunchConfigurationEmulator{"play", sample.runtime, version_id(game_of(sample.runtime))};
  }
  for (std::size_t i = 0; i < sample.launches.size(); ++i) {
    const auto& [name, command] = sample.launches[i];
    record.launches.push_back({i == 0 ? "play" : fmt::format("play-{}", i + 1), name, command,
                               Platform::Linux, std::nullopt, runtime});
  }
  return record;
}

// The sample's files, then for the large game its region files: deterministic bytes, made here.
fakes::PackedVersion pack(const fs::path& samples, const SampleGame& sample, const std::string& version,
                          const Options& options) {
  fakes::Packer packer(sample.id, version_id(sample, version), kChunkSize);
  packer.add_folder(samples / sample.folder);
  if (sample.large && options.large_game_bytes > 0) {
    const std::uint64_t files = (options.large_game_bytes + kRegionFileBytes - 1) / kRegionFileBytes;
    for (std::uint64_t i = 0; i < files; ++i) {
      const std::uint64_t size = options.large_game_bytes / files + (i < options.large_game_bytes % files);
      packer.add(fmt::format("assets/region-{:02}.pak", i + 1), fakes::noise(size, i + 1));
    }
  }
  if (version == kNewerVersion) {
    packer.add("NEWS.txt",
               fmt::format("{} {}: the lanterns glow a little brighter.\n", sample.name, version));
  }
  return std::move(packer).finish();
}

// The files below `folder` at `prefix`: the font that the store and the website pages use, which systems
// without Chinese fonts lack. Names are of letters, digits, '-' and '.', in the folder or one below.
void serve_folder(fakes::HttpServer& server, const std::string& prefix, const fs::path& folder) {
  server.on("GET", prefix + "*", [prefix, folder](const fakes::Request& request) {
    const std::string name = request.path().substr(prefix.size());
    const bool plain =
        !name.empty() && name.find("..") == name.npos && name.front() != '/' &&
        std::ranges::count(name, '/') <= 1 && std::ranges::all_of(name, [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/';
        });
    const fs::path file = folder / name;
    if (!plain || !fs::is_regular_file(file)) return Reply{404, "no such file"};
    const std::string extension = file.extension();
    const char* type = extension == ".css"     ? "text/css; charset=utf-8"
                       : extension == ".woff2" ? "font/woff2"
                       : extension == ".woff"  ? "font/woff"
                                               : "application/octet-stream";
    return Reply{200, fakes::file_text(file), {{"Content-Type", type}, {"Cache-Control", "max-age=3600"}}};
  });
}

constexpr auto kFontPath = "/fonts/noto-sans-sc/";
constexpr auto kFontLinks = R"(<link rel="stylesheet" href="/fonts/noto-sans-sc/400.css" />)"
                            R"(<link rel="stylesheet" href="/fonts/noto-sans-sc/700.css" />)";

std::string store_page(const std::vector<const SampleGame*>& games,
                       const std::map<std::string, std::uint64_t>& sizes) {
  std::string cards, details;
  for (const SampleGame* game : games) {
    const std::string name = escaped(game->name), tagline = escaped(game->tagline);
    const std::string size = size_text(sizes.at(game->id));
    cards += fmt::format(
        R"(<article class="card"><a class="cover" href="/store/{0}" aria-label="{1}">{2}</a>)"
        R"(<div class="body"><h2>{1}</h2><p class="tagline">{3}</p><span class="size">{4}</span>)"
        R"(<button type="button" data-open="{0}">获取</button></div></article>)",
        game->id, name, cover_svg(*game, 600, 900, fmt::format("cover-{}", game->folder)), tagline, size);
    details += fmt::format(
        R"(<section class="detail" data-id="{0}"><a class="back" href="/store">← 返回商店</a>)"
        R"(<div class="banner">{2}</div><h2>{1}</h2><p class="tagline">{3}</p><p class="description">{4}</p>)"
        R"(<div class="actions"><button type="button" data-open="{0}">获取</button>)"
        R"(<span class="size">{5}</span></div></section>)",
        game->id, name, cover_svg(*game, 1600, 600, fmt::format("banner-{}", game->folder)), tagline,
        escaped(replaced(game->description, "**", "")), size);
  }
  std::string page = fakes::file_text(fs::path(PELLUM_DEMO_WEB) / "store.html");
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"{{fonts}}", kFontLinks}, {"{{cards}}", cards}, {"{{details}}", details}};
  for (const auto& [from, to] : parts) page = replaced(page, from, to);
  return page;
}

// A page of the edition's website that the demo has no more to say on.
std::string website_page(std::string_view title, std::string_view text) {
  return fmt::format(
      R"(<!doctype html><html lang="en"><meta charset="utf-8"><title>{0}</title>{2})"
      R"(<body style="font: 15px/1.6 'Noto Sans SC', sans-serif; margin: 48px; background: #09090b; color: #e4e4e7">)"
      R"(<h1>{0}</h1><p>{1}</p></body></html>)",
      title, text, kFontLinks);
}

}  // namespace

DemoServers::DemoServers(const fs::path& samples, const Options& options)
    : update_(std::make_shared<Update>()) {
  server.serve_sign_in(kUser);
  edition.add_account(kAccount);
  edition.add_account(kPhone);
  contacts.add_account(
      kAccount.contacts_token,
      {{"id", 2001}, {"nickname", kUser.displayName}, {"avatar_url", ""}, {"tx_im_user_id", "im-2001"}});
  contacts.allow_origin(website_origin());
  depot.set_rate(options.depot_rate);

  // Each version of each game, by "<id>/<version>"; the depot serves their chunks without copies.
  std::map<std::string, std::shared_ptr<const fakes::PackedVersion>> packed;
  for (const SampleGame& sample : kSampleGames) {
    for (const char* version : {kFirstVersion, kNewerVersion}) {
      if (version == kNewerVersion && !sample.gets_update) continue;
      packed.emplace(fmt::format("{}/{}", sample.id, version),
                     std::make_shared<const fakes::PackedVersion>(pack(samples, sample, version, options)));
    }
  }
  const auto packed_of = [&](const SampleGame& sample, const char* version) -> const fakes::PackedVersion& {
    return *packed.at(fmt::format("{}/{}", sample.id, version));
  };

  std::vector<games::Game> library;
  std::vector<const SampleGame*> shop;
  std::map<std::string, std::string> manifests;  // By "<id>/<version>".
  std::map<std::string, std::uint64_t> sizes;    // Of the first version, by game id.
  for (const auto& [key, version] : packed) {
    depot.host(version);
    manifests[version->game_id + '/' + version->version] = version->manifest_answer();
  }
  for (const SampleGame& sample : kSampleGames) {
    const std::string id = sample.id;
    const games::Game record = game_record(sample);
    if (record.type == "Game") {
      library.push_back(record);
      shop.push_back(&sample);
    } else {
      fakes::serve_game(server, record);
    }
    server.api("GET", "object/" + id + "-icon", typed(cover_svg(sample, 256, 256), "image/svg+xml"));
    server.api("GET", "object/" + id + "-cover", typed(cover_svg(sample, 600, 900), "image/svg+xml"));
    server.api("GET", "object/" + id + "-banner", typed(cover_svg(sample, 1600, 600), "image/svg+xml"));

    const fakes::PackedVersion& first = packed_of(sample, kFirstVersion);
    sizes[id] = first.information.installSize;
    games::VersionDownloadOption option =
        fakes::version_option(first, Platform::Linux, kFirstVersion, kFirstVersion);
    if (sample.runtime) {
      const SampleGame& runtime = game_of(sample.runtime);
      option.requiredContent.push_back({runtime.id, version_id(runtime), runtime.name,
                                        std::string(runtime.id) + "-icon", runtime.tagline,
                                        fakes::size_of(packed_of(runtime, kFirstVersion))});
    }
    fakes::serve_version_options(server, id, {option});

    const database::GameVersion first_record = version_record(sample, kFirstVersion, 0);
    if (!sample.gets_update) {
      fakes::serve_version(server, first_record);
      continue;
    }
    // The newer version comes out once the client has fetched the first one's record, as it does when an
    // installation of it ends.
    fakes::serve_version(server, version_record(sample, kNewerVersion, 1));
    std::vector<games::VersionDownloadOption> both{
        fakes::version_option(packed_of(sample, kNewerVersion), Platform::Linux, kNewerVersion,
                              kNewerVersion),
        option};
    server.api("GET", fmt::format("game/{}/version/{}", id, version_id(sample)),
               [this_server = &server, update = update_, &sample, both, first_record](const fakes::Request&) {
                 if (!update->published.exchange(true)) {
                   fakes::serve_version_options(*this_server, sample.id, both);
                   if (const auto announce = *update->announce.lock()) announce(sample);
                 }
                 return fakes::version_reply(first_record);
               });
  }
  fakes::serve_library(server, library, {fakes::sample_collection({library.front(), library.back()})});
  server.api("GET", "game/manifest", [manifests](const fakes::Request& request) {
    const auto found =
        manifests.find(query_value(request.target, "id") + '/' + query_value(request.target, "version"));
    return found == manifests.end() ? fakes::server_error(404, "No such game") : Reply{200, found->second};
  });
  fakes::serve_depots(server, {depot.url()});

  // The store, which the client shows in a frame through its server scheme.
  const Reply store = html(store_page(shop, sizes));
  server.on("GET", "/store", store);
  server.on("GET", "/store/*", store);
  serve_folder(server, kFontPath, PELLUM_FONT_FOLDER);

  // The edition's website: the SMS verification page and its captcha, and the pages the UI links to.
  const std::string sms_page =
      replaced(replaced(fakes::file_text(PELLUM_SMS_PAGE), "__SERVICE__",
                        json::serialize(json::string(contacts.api_base()))),
               "__CAPTCHA_SCRIPT__", json::serialize(json::string(website_origin() + "/captcha/slider.js")));
  // With the website's font, as the other pages of the site have it.
  website.on("GET", "/game-portal/sms-verify-v1.html",
             html(replaced(sms_page, "</head>", kFontLinks + std::string("</head>"))));
  serve_folder(website, kFontPath, PELLUM_FONT_FOLDER);
  website.on(
      "GET", "/captcha/slider.js",
      typed(fakes::file_text(fs::path(PELLUM_DEMO_WEB) / "captcha.js"), "text/javascript; charset=utf-8"));
  website.on("GET", "/qr-login",
             html(website_page("Sign in with the 托凡 App",
                               "The 托凡 App opens this page when it scans a sign-in code. In the demo, type "
                               "<b>scan</b> and then <b>confirm</b> where the demo runs.")));
  website.on(
      "GET", "/docs/",
      html(website_page("Pellum documentation", "The demo's stand-in for the edition's documentation.")));
  website.on(
      "GET", "/docs/troubleshooting",
      html(website_page("Troubleshooting", "The demo's stand-in for the edition's troubleshooting guide.")));
  website.on("GET", "/support",
             html(website_page("Support", "The demo's stand-in for the edition's support chat.")));
}

std::string DemoServers::website_origin() const { return origin_of(website.url()); }
std::string DemoServers::website_www_origin() const { return origin_of(website.url("localhost")); }

void DemoServers::point_clients_here() const {
  const std::string site = website_origin();
  const std::pair<const char*, std::string> settings[] = {
      {"EDITION_SERVER_URL", server.url()},
      {"CONTACTS_API_BASE", contacts.api_base()},
      {"PARTNER_GAME_ID", kSampleGames.back().id},
      {"PELLUM_WEBSITE_ORIGIN", site},
      {"PELLUM_WEBSITE_WWW_ORIGIN", website_www_origin()},
      {"PELLUM_DOCUMENTATION_URL", site + "/docs/"},
      {"PELLUM_TROUBLESHOOTING_URL", site + "/docs/troubleshooting"},
      {"PELLUM_SUPPORT_URL", site + "/support"},
      {"PELLUM_CAPTCHA_SCRIPT_URL", site + "/captcha/slider.js"},
  };
  for (const auto& [name, value] : settings) setenv(name, value.c_str(), 1);
}

bool DemoServers::scan_qr() {
  const auto code = contacts.latest_qr_code();
  if (code) contacts.set_qr_status(*code, "scanned");
  return code.has_value();
}

bool DemoServers::confirm_qr() {
  const auto code = contacts.latest_qr_code();
  if (code) contacts.set_qr_status(*code, "confirmed", kAccount.login_token);
  return code.has_value();
}

bool DemoServers::update_published() const { return update_->published; }

void DemoServers::on_update(std::function<void(const SampleGame&)> announce) {
  *update_->announce.lock() = std::move(announce);
}

}  // namespace demo
