/*
 * Feeds fuzz input to the state file decoder and aborts when a round trip changes the game id,
 * configuration or chunks.
 */
#include <cstdlib>

#include "games/downloads/pellum_data.h"

// Whatever decodes must survive being encoded and decoded again.
extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  using namespace games::downloads::pellum_data;
  if (const auto state = decode({data, size})) {
    // value() throws if the encoder's own output is refused.
    const PellumData again = decode(encode(*state)).value();
    if (again.game_id != state->game_id || again.configuration != state->configuration ||
        *again.contexts.lock() != *state->contexts.lock()) {
      std::abort();
    }
  }
  return 0;
}
