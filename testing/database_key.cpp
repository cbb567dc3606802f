#include "database/key.h"

namespace {

// Every program of the tests that can reach the database encrypts it with this key, before anything loads or
// saves it, so that no test looks for a key in a credential store.
[[maybe_unused]] const bool injected = [] {
  database::interface::inject_database_key({.key = {1, 2, 3}, .initial_counter = {4, 5, 6}});
  return true;
}();

}  // namespace
