// The demo behind `make run`: the demo's servers (see demo.h), then the client pointed at them through the
// edition's settings, in a data root of its own, until it exits.
//
//   pellum_demo <client program> <sample games folder> <folder for the client's data root>
#include <fmt/core.h>

#include <cstdlib>

#include "testing/child_process.h"
#include "testing/keyring.h"
#include "tools/demo/demo.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 4) {
    fmt::print(stderr, "usage: {} <client program> <sample games folder> <data folder>\n", argv[0]);
    return 2;
  }
  const fs::path client = fs::absolute(argv[1]), data = fs::absolute(argv[3]);
  const demo::DemoServers servers(argv[2]);
  servers.point_clients_here();
  // Away from the user's own data, settings and keyring: a keyring of the demo's on a bus of its own keeps
  // the database key and the contacts token.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (data / "config").c_str(), 1);
  const fs::path session = data / "session";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (session / "bus").native()).c_str(), 1);
  const fakes::PrivateKeyring keyring(session);

  fmt::print(
      "Pellum demo\n"
      "  server        {}\n  contacts      {}\n  depot         {}\n  data root     {}/pellum\n"
      "  sign in as    {} / {}  (SMS code {})\n",
      servers.server.url(), servers.contacts.api_base(), servers.depot.url(), data.string(),
      demo::kAccount.username, demo::kAccount.password, demo::kAccount.sms_code);
  std::fflush(stdout);
  return fakes::ChildProcess({client.string()}).wait().code;
}
