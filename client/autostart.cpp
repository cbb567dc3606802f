/*
 * Reads the entry's present state first and changes it only when it differs, so a repeated call
 * with the same `wanted` returns false.
 */
#include "client/autostart.h"

#include "common/try.h"

namespace client::autostart {

std::expected<bool, std::string> make_entry_match(framework::Backend* desktop, bool wanted) {
  if (!desktop) return framework::no_desktop();
  TRY(const bool present, desktop->autostart_enabled());
  if (present == wanted) return false;
  TRY_VOID(wanted ? desktop->enable_autostart() : desktop->disable_autostart());
  return true;
}

}  // namespace client::autostart
