#pragma once

namespace games::scan {

// Records each game that has a state file in an install folder but no stored status as partially installed,
// so that the UI offers to resume it. Walks the folders with no borrow held, then takes one write borrow for
// what it found; sends no event. Not on a worker or the main thread: a folder may hold any number of entries.
void scan_install_dirs();

}  // namespace games::scan
