#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace pellum_app_lib
