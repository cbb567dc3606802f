/*
 * Feeds the same fuzz input to four cache codecs and aborts when a decoded value changes on a
 * round trip.
 */
#include <cstdlib>

#include "games/game.h"

namespace {

// Whatever decodes must survive being encoded and decoded again.
template <class T>
void check(std::string_view bytes) {
  using Codec = remote::cache::Codec<T>;
  const auto value = Codec::decode(bytes);
  // Input that does not decode is no failure.
  if (value && Codec::decode(Codec::encode(*value)) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const char* data, std::size_t size) {
  check<games::FetchLibraryResponse>({data, size});
  check<games::Game>({data, size});
  check<remote::cache::ObjectCache>({data, size});
  check<remote::auth::User>({data, size});
  return 0;
}
