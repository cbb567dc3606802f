#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Which built-in commands ("plugin:<facility>|<command>") a webview may call. The application's own commands
// are not in the table and skip it.
namespace framework::access {

struct Permission {
  std::string identifier;  // "allow-<command>", "deny-<command>", or a scope permission
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::vector<std::string> url_scope;  // Allowed URL patterns of a scope permission.
};

struct Manifest {
  std::vector<std::string> default_set;  // Permission names; "<manifest>:<name>" for another manifest's.
  std::vector<Permission> permissions;
};

struct Grant {
  bool local_only = true;  // The application's own pages, not remote content.
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct AccessControlTable {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  // The opener's global scope: the URLs it may open.
  std::vector<std::string> opener_urls;
};

// The built-in commands the UI is granted, for the webview "frontend".
AccessControlTable build_table();

// The caller: its webview, its window, and whether its page is the application's own.
struct Caller {
  std::string_view webview;
  std::string_view window;
  bool local;
};

// Refuses with "Command <key> not allowed by ACL".
std::expected<void, std::string> decide(const AccessControlTable& table, std::string_view key,
                                        const Caller& caller);

// A label or URL against a pattern in which "*" stands for any run of characters.
bool matches(std::string_view pattern, std::string_view text);

}  // namespace framework::access
