/*
 * Resolves each setting on its first call and keeps it in a function-local static, so the returned
 * reference stays valid and concurrent first calls initialise it once.
 */
#include "common/edition.h"

#include <cstdlib>

namespace common::edition {
namespace {

// Read once: a value must not change under a running client.
std::string setting(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return value && *value ? value : built_in;
}

}  // namespace

const std::string& EDITION_SERVER_URL() {
  static const std::string value = setting("EDITION_SERVER_URL", PELLUM_EDITION_SERVER_URL);
  return value;
}

const std::string& CONTACTS_API_BASE() {
  static const std::string value = setting("CONTACTS_API_BASE", PELLUM_CONTACTS_API_BASE);
  return value;
}

const std::string& PARTNER_GAME_ID() {
  static const std::string value = setting("PARTNER_GAME_ID", PELLUM_PARTNER_GAME_ID);
  return value;
}

}  // namespace common::edition
