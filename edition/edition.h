#pragma once

#include <string>

// The settings of this edition: built in with the edition's values, and each overridden at run time by an
// environment variable of the same name (how tests and the demo point the client at local servers). The
// start-up checks them all before anything uses one.
namespace edition {

// The edition's server, an https URL of a host and a port in its normalised form (ending with "/").
const std::string& EDITION_SERVER_URL();
// The contacts service's API base: https, the service's host, then the prefix "tq_api/". The web UI's QR
// sign-in calls it too.
const std::string& CONTACTS_API_BASE();
// The partner game's 36-character game id.
const std::string& PARTNER_GAME_ID();

// The web UI's addresses of the edition, which it is handed at start.
// The edition's website, an origin: its SMS verification page and the base of relative avatar paths.
const std::string& PELLUM_WEBSITE_ORIGIN();
// The website's www host, an origin, which the sign-in QR code points at.
const std::string& PELLUM_WEBSITE_WWW_ORIGIN();
// Where the error pages send users for help.
const std::string& PELLUM_DOCUMENTATION_URL();
const std::string& PELLUM_TROUBLESHOOTING_URL();
const std::string& PELLUM_SUPPORT_URL();
// The slider-captcha service's script, which the SMS verification page embeds.
const std::string& PELLUM_CAPTCHA_SCRIPT_URL();

}  // namespace edition
