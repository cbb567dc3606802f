#pragma once

#include <expected>
#include <string>

#include "common/schema.h"

// What the application makes of the edition's settings (edition/edition.h): their check at start, and the
// addresses that the web UI is handed.
namespace edition::settings {

// Every setting in the form its users rely on: URLs written as a browser writes them, over https (plain http
// only to the loopback host, where tests and the demo serve), origins without a path, the partner game's id
// as a UUID. The first that is wrong, named with its value and what it must be.
std::expected<void, std::string> check();

// The web UI's addresses, as the page reads them.
struct PageEdition {
  std::string websiteOrigin;
  std::string websiteWwwOrigin;
  std::string contactsApiBase;
  std::string documentationUrl;
  std::string troubleshootingUrl;
  std::string supportUrl;
  std::string captchaScriptUrl;

  static constexpr auto describe() {
    using common::schema::field;
    using T = PageEdition;
    return common::schema::record(
        "Edition", field("websiteOrigin", &T::websiteOrigin), field("websiteWwwOrigin", &T::websiteWwwOrigin),
        field("contactsApiBase", &T::contactsApiBase), field("documentationUrl", &T::documentationUrl),
        field("troubleshootingUrl", &T::troubleshootingUrl), field("supportUrl", &T::supportUrl),
        field("captchaScriptUrl", &T::captchaScriptUrl));
  }
};

// The PageEdition of the settings now, as the JSON object that the page reads as window.__PELLUM_EDITION__.
std::string page_edition();

}  // namespace edition::settings
