#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"
#include "framework/assets.h"

// The application's configuration, built into the program.
namespace pellum_app_lib {

inline constexpr std::string_view kProductName = "托凡游戏";
inline constexpr std::string_view kVersion = "0.4.0";
// Per-application names (the instance socket, the desktop entries) derive from it.
inline constexpr std::string_view kIdentifier = "org.corvane.client";
inline constexpr std::string_view kAuthors = "Pellum OSS";
inline constexpr std::string_view kDescription =
    "The client application for the open-source, self-hosted game distribution platform Pellum";
inline constexpr std::string_view kPackageName = "pellum-app";

// The deep-link plugin's desktop schemes: ["pellum"].
std::vector<std::string> deep_link_schemes();

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The plugins' settings as JSON text, by plugin name.
  std::map<std::string, std::string> plugins;
  // None: pages are served without a Content-Security-Policy.
  std::optional<std::string> content_security_policy;
  // Build settings, not read while the program runs.
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  AppConfig config;
  const framework::assets::AssetTable* assets;
  framework::access::AccessControlTable access;
  // 32 × 32 pixels of 8-bit RGBA, in the program's read-only data.
  std::span<const std::uint8_t> default_window_icon;
  PackageInfo package;
};

inline constexpr int kIconSize = 32;
std::span<const std::uint8_t> default_window_icon();

// A version "major.minor.patch[-pre][+build]"; fatal "called `Result::unwrap()` on an `Err` value" otherwise.
SemanticVersion parse_version(std::string_view text);

// Builds the whole context; the embedded files are those of the program (framework::assets::embedded()).
ApplicationContext generate_context();

}  // namespace pellum_app_lib
