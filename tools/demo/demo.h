#pragma once

#include <filesystem>
#include <vector>

#include "testing/contacts_server.h"
#include "testing/depot.h"
#include "testing/edition_routes.h"
#include "testing/pellum_server.h"

// The servers of the demo on 127.0.0.1, with the sample games of a folder and the demo account.
namespace demo {

inline const fakes::EditionAccount kAccount{"demo",          "demo1234",  "123456",
                                            "qr-login-demo", "demo-user", "contacts-token-demo"};
inline const client::app_state::User kUser{"demo-user", "demo", false, "Demo Player", ""};

struct SampleGame {
  const char* folder;  // In the samples folder; also the install folder's name.
  const char* id;
  const char* name;
  const char* tagline;
  const char* description;
  const char* sky;  // The two colours of the cover's gradient.
  const char* sea;
};

// The last is the edition's partner game, which gets an online ticket at launch.
extern const std::vector<SampleGame> kSampleGames;

class DemoServers {
 public:
  explicit DemoServers(const std::filesystem::path& samples);

  // The edition's settings that point a client started afterwards at these servers.
  void point_clients_here() const;

  fakes::PellumServer server;
  fakes::EditionRoutes edition{server};
  fakes::ContactsServer contacts;
  fakes::Depot depot;
};

}  // namespace demo
