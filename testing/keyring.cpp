/*
 * Starts a D-Bus bus and then a gnome-keyring daemon as child processes of one test, and holds
 * each constructor until its process has shown that it works.
 */
#include "testing/keyring.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/credential_store.h"
#include "testing/eventually.h"
#include "testing/sandbox.h"

namespace fakes {

PrivateBus::PrivateBus(const std::filesystem::path& folder) {
  put_file(folder / "bus.conf", "<busconfig><listen>unix:path=" + (folder / "bus").native() +
                                    R"(</listen><policy context="default"><allow send_destination="*"/>)"
                                    R"(<allow receive_sender="*"/><allow own="*"/></policy></busconfig>)");
  daemon_.emplace(
      std::vector<std::string>{"dbus-daemon", "--print-address", "--config-file", folder / "bus.conf"},
      ChildProcess::Output::Capture);
  // It prints its address once it listens.
  if (!daemon_->read_line()) throw std::runtime_error("the session bus did not start");
}

PrivateKeyring::PrivateKeyring(const std::filesystem::path& folder) : bus_(folder) {
  // Where the daemon puts its control socket.
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  // The shell feeds this file to the daemon's standard input, where --unlock reads the password.
  put_file(folder / "password", "test");
  daemon_.emplace(std::vector<std::string>{
      "sh", "-c", R"(exec gnome-keyring-daemon --foreground --unlock --components=secrets <"$0")",
      folder / "password"});
  const auto store = platform::system_credential_store();
  // A started daemon may not answer yet, so a trial write is repeated until it succeeds. It leaves
  // the entry "probe" in the store.
  if (!eventually([&] { return store->set("probe", "probe", "probe").has_value(); })) {
    throw std::runtime_error("the keyring did not answer");
  }
}

}  // namespace fakes
