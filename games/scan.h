#pragma once

namespace games::scan {

// Records each game that has a state file in an install folder but no stored status as partially installed,
// so that the UI offers to resume it. Holds the database write borrow throughout and sends no event.
void scan_install_dirs();

}  // namespace games::scan
