#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/contacts_server.h"
#include "testing/depot.h"
#include "testing/edition_routes.h"
#include "testing/pellum_server.h"

// The servers of the demo on 127.0.0.1, with the sample games of a folder and the demo account.
namespace demo {

// Signs in with its password or a confirmed QR code; kPhone is the same user by phone number and SMS code.
inline const fakes::EditionAccount kAccount{"demo",          "demo1234",  "123456",
                                            "qr-login-demo", "demo-user", "contacts-token-demo"};
inline const fakes::EditionAccount kPhone{"13800138000",          "demo1234", "123456", "", kAccount.user_id,
                                          kAccount.contacts_token};
inline const client::app_state::User kUser{"demo-user", "demo", false, "Demo Player", ""};

struct SampleGame {
  const char* folder;  // In the samples folder; also the install folder's name.
  const char* id;
  const char* name;
  const char* tagline;
  const char* description;
  const char* sky;  // The two colours of the cover's gradient.
  const char* sea;
  // A "Tool" is in no list of the user's: the library shows it among the tools once it is installed.
  const char* type = "Game";
  std::vector<std::pair<const char*, const char*>> launches = {{"Play", "game.py"}};  // Names and commands.
  // The tool whose launch entry runs it; its version requires that tool's content.
  const char* runtime = nullptr;
  bool large = false;        // Comes with generated region files of the size the demo is given.
  bool gets_update = false;  // Version 1.1 comes out once version 1.0 has been installed.
};

// Every game of the server. The last is the edition's partner game, which gets an online ticket at launch.
extern const std::vector<SampleGame> kSampleGames;
const SampleGame& sample(const char* folder);

// The versions that the demo's games have: each game has the first, the game that gets an update the newer.
inline constexpr auto kFirstVersion = "1.0", kNewerVersion = "1.1";
// The server's id of that version of the game. Unique among all games, as a real server's are: the client
// keeps version records by their id alone.
std::string version_id(const SampleGame& game, std::string_view version = kFirstVersion);

struct Options {
  std::uint64_t large_game_bytes = 4'000'000;  // The generated region files of the large game, together.
  std::uint64_t depot_rate = 0;  // Bytes per second that the depot's answers share; 0 for no limit.
};

class DemoServers {
 public:
  explicit DemoServers(const std::filesystem::path& samples, const Options& options = {});

  // The edition's settings that point a client started afterwards at these servers.
  void point_clients_here() const;
  // What the edition's settings point at.
  std::string website_origin() const;
  std::string website_www_origin() const;

  // The QR code shown last has been scanned on the phone, or also confirmed there; false without one.
  bool scan_qr();
  bool confirm_qr();

  // Whether the newer version of the game that gets one is out; `announce` hears of it when it comes out.
  bool update_published() const;
  void on_update(std::function<void(const SampleGame&)> announce);

  fakes::PellumServer server;
  fakes::EditionRoutes edition{server};
  fakes::ContactsServer contacts;
  fakes::Depot depot;
  fakes::HttpServer website;  // The edition's website.

  struct Update;

 private:
  // Shared with the routes: the servers may still answer while this object's members are destroyed.
  const std::shared_ptr<Update> update_;
};

}  // namespace demo
