/*
 * Defines the sign-in states and the user record, each with a `describe` that gives the schema
 * code its names at compile time.
 */
#pragma once

#include <cstdint>
#include <string>

#include "common/schema.h"

namespace remote::auth {

// The client's standing with its server, as the user fetch decides it.
enum class AppStatus : std::uint8_t {
  NotConfigured,
  Offline,
  ServerError,
  SignedOut,
  SignedIn,
  SignedInNeedsReauth,
  ServerUnavailable,
};
// The names stand in the enumerators' order with no values beside them, so a change to one list
// needs the same change in the other.
constexpr auto describe(AppStatus) {
  return common::schema::enumeration("AppStatus", "NotConfigured", "Offline", "ServerError", "SignedOut",
                                     "SignedIn", "SignedInNeedsReauth", "ServerUnavailable");
}

// The server's user record.
struct User {
  std::string id;
  std::string username;
  bool admin = false;
  std::string displayName;
  std::string profilePictureObjectId;

  bool operator==(const User&) const = default;
  // Each name is tied to its member by pointer; a new field must be added here to be part of the
  // schema.
  static constexpr auto describe() {
    using common::schema::field;
    return common::schema::record("User", field("id", &User::id), field("username", &User::username),
                                  field("admin", &User::admin), field("displayName", &User::displayName),
                                  field("profilePictureObjectId", &User::profilePictureObjectId));
  }
};

}  // namespace remote::auth
