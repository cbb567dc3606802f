#pragma once

#include <filesystem>
#include <optional>

#include "testing/child_process.h"

namespace fakes {

// A D-Bus session bus of one test, at the address that enter_sandbox(`folder`) set. It activates no
// services, so no unlock prompt can appear.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& folder);

 private:
  std::optional<ChildProcess> daemon_;
};

// gnome-keyring's Secret Service on a private bus, unlocked and answering when the constructor returns.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::filesystem::path& folder);

 private:
  PrivateBus bus_;
  std::optional<ChildProcess> daemon_;
};

}  // namespace fakes
