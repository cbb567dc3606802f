#pragma once

// The GTK 3 and WebKitGTK backend of the framework. This header includes neither: the rest of the program
// sees only these options and the entry.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/assets.h"

namespace framework::gtk {

struct Options {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<std::string> deep_link_schemes;
  // The default window icon: icon_size × icon_size pixels of 8-bit RGBA.
  std::span<const std::uint8_t> icon_rgba;
  int icon_size = 32;
  const assets::AssetTable* assets = nullptr;
  const access::AccessControlTable* access = nullptr;
  // The links of this process's own command line.
  std::vector<std::string> deep_links;
  // Lets WebKitWebDriver drive the main webview. Only tests set it.
  bool automation = false;
};

// Starts the window system, builds the application on it, runs `setup` at the loop's first iteration and
// then the loop until the application exits. The exit code: the one given to Backend::exit, or 0 when the
// last window closed.
int run(Options options, const AppBuilder& builder, std::function<void(const AppHandle&)> setup);

// For a second start handed over by the instance socket: called on any thread.
void receive_handover(std::vector<std::string> args);

}  // namespace framework::gtk
