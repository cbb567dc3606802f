#pragma once

#include <expected>
#include <string>

// What the application makes of the edition's settings (edition/edition.h): their check at start, and the
// addresses that the web UI is handed.
namespace edition::settings {

// Every setting in the form its users rely on: URLs written as a browser writes them, over https (plain http
// only to the loopback host, where tests and the demo serve), origins without a path, the partner game's id
// as a UUID. The first that is wrong, named with its value and what it must be.
std::expected<void, std::string> check();

// The web UI's addresses, as the JSON object that the page reads as window.__PELLUM_EDITION__.
std::string page_edition();

}  // namespace edition::settings
