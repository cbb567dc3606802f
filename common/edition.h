#pragma once

#include <string>

// The settings of this edition: built in with the edition's values, and each overridden at run time by an
// environment variable of the same name (how tests and the demo point the client at local servers).
namespace common::edition {

// The edition's server, an https URL of a host and a port in its normalised form (ending with "/").
const std::string& EDITION_SERVER_URL();
// The contacts service's API base: https, the service's host, then the prefix "tq_api/".
const std::string& CONTACTS_API_BASE();
// The partner game's 36-character game id.
const std::string& PARTNER_GAME_ID();

}  // namespace common::edition
