/*
 * Describes the catalogue records as plain structs and binds three kinds of value to the cache.
 * Each struct lists its members in describe(), which schema-driven code walks to read and write
 * them, so a member left out there is not carried along. The Codec specializations at the end let
 * remote::cache store a game, a list of collections or a library response, and the keys for them
 * are defined just above. Records hold one another by value, so the inner ones are declared first.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/models.h"
#include "remote/cache.h"

// The server's records of its catalogue. The UI gets them under the same keys.
namespace games {

using common::schema::defaulted;
using common::schema::field;
using common::schema::record;

struct GamePlaytime {
  std::int32_t seconds = 0;

  bool operator==(const GamePlaytime&) const = default;
  static constexpr auto describe() {
    return record("GamePlaytime", field("seconds", &GamePlaytime::seconds));
  }
};

struct Game {
  std::string id;
  std::string type;  // "Game", or another kind of catalogue entry.
  std::string mName;
  std::string mShortDescription;
  std::string mDescription;
  std::string mIconObjectId;
  std::string mBannerObjectId;
  std::string mCoverObjectId;
  std::vector<std::string> mImageLibraryObjectIds;
  std::vector<std::string> mImageCarouselObjectIds;
  std::string libraryPath;  // The name for its install folder.
  // The one member registered with defaulted() and not field(), so a record may lack it and the
  // list stays empty.
  std::vector<GamePlaytime> playtime;

  // Compares every member, nested lists included. A new member joins the comparison by itself, but
  // describe() must be extended by hand; otherwise its value is lost in the cache and a round trip
  // compares unequal.
  bool operator==(const Game&) const = default;
  static constexpr auto describe() {
    return record("Game", field("id", &Game::id), field("type", &Game::type), field("mName", &Game::mName),
                  field("mShortDescription", &Game::mShortDescription),
                  field("mDescription", &Game::mDescription), field("mIconObjectId", &Game::mIconObjectId),
                  field("mBannerObjectId", &Game::mBannerObjectId),
                  field("mCoverObjectId", &Game::mCoverObjectId),
                  field("mImageLibraryObjectIds", &Game::mImageLibraryObjectIds),
                  field("mImageCarouselObjectIds", &Game::mImageCarouselObjectIds),
                  field("libraryPath", &Game::libraryPath), defaulted("playtime", &Game::playtime));
  }
};

// Carries a whole copy of the game beside its id. The library code filters and registers by
// game.id and does not read gameId.
struct CollectionObject {
  std::string collectionId;
  std::string gameId;
  Game game;

  bool operator==(const CollectionObject&) const = default;
  static constexpr auto describe() {
    using T = CollectionObject;
    return record("CollectionObject", field("collectionId", &T::collectionId), field("gameId", &T::gameId),
                  field("game", &T::game));
  }
};

struct Collection {
  std::string id;
  std::string name;
  // Without the initializer a default-initialized Collection would hold an indeterminate bool.
  bool isDefault = false;
  std::string userId;
  std::vector<CollectionObject> entries;

  bool operator==(const Collection&) const = default;
  static constexpr auto describe() {
    using T = Collection;
    return record("Collection", field("id", &T::id), field("name", &T::name),
                  field("isDefault", &T::isDefault), field("userId", &T::userId),
                  field("entries", &T::entries));
  }
};

// The games in library and in the collections count as listed. The lists other and missing take no
// part in register_listed_games, but fetch_library_offline filters them just like library.
struct FetchLibraryResponse {
  std::vector<Game> library;
  std::vector<Collection> collections;
  // Installed, but in none of the server's lists: games are missing, tools and the like are other.
  std::vector<Game> other;
  std::vector<Game> missing;

  bool operator==(const FetchLibraryResponse&) const = default;
  static constexpr auto describe() {
    using T = FetchLibraryResponse;
    return record("FetchLibraryResponse", field("library", &T::library),
                  field("collections", &T::collections), field("other", &T::other),
                  field("missing", &T::missing));
  }
};

struct GameSize {
  std::uint64_t installSize = 0;
  std::uint64_t downloadSize = 0;

  static constexpr auto describe() {
    return record("GameSize", field("installSize", &GameSize::installSize),
                  field("downloadSize", &GameSize::downloadSize));
  }
};

struct VersionDownloadOptionRequiredContent {
  std::string gameId;
  std::string versionId;
  std::string name;
  std::string iconObjectId;
  std::string shortDescription;
  GameSize size;

  static constexpr auto describe() {
    using T = VersionDownloadOptionRequiredContent;
    return record("VersionDownloadOptionRequiredContent", field("gameId", &T::gameId),
                  field("versionId", &T::versionId), field("name", &T::name),
                  field("iconObjectId", &T::iconObjectId), field("shortDescription", &T::shortDescription),
                  field("size", &T::size));
  }
};

struct VersionDownloadOption {
  std::string gameId;
  std::string versionId;
  // Optional, so an absent name stays distinct from an empty one.
  std::optional<std::string> displayName;
  std::string versionPath;
  database::Platform platform = database::Platform::Windows;
  GameSize size;
  std::vector<VersionDownloadOptionRequiredContent> requiredContent;

  static constexpr auto describe() {
    using T = VersionDownloadOption;
    return record("VersionDownloadOption", field("gameId", &T::gameId), field("versionId", &T::versionId),
                  field("displayName", &T::displayName), field("versionPath", &T::versionPath),
                  field("platform", &T::platform), field("size", &T::size),
                  field("requiredContent", &T::requiredContent));
  }
};

inline constexpr std::string_view kLibraryCacheKey = "library";
inline constexpr std::string_view kCollectionsCacheKey = "collections";
// The prefix keeps games apart from the fixed keys: the id "library" gives "game/library", not
// "library".
inline std::string game_cache_key(const std::string& game_id) { return "game/" + game_id; }

// Takes a database read borrow of its own.
remote::Result<Game> get_cached_game(const std::string& game_id);

// These pairs are declared without the encoding templates behind them, so a file that includes
// this header need not instantiate those. An empty optional means that the bytes did not decode.
std::string encode_game(const Game& game);
std::optional<Game> decode_game(std::string_view bytes);
std::string encode_collections(const std::vector<Collection>& collections);
std::optional<std::vector<Collection>> decode_collections(std::string_view bytes);
std::string encode_library(const FetchLibraryResponse& library);
std::optional<FetchLibraryResponse> decode_library(std::string_view bytes);

}  // namespace games

namespace remote::cache {

// A specialization has to be visible before the first use that would instantiate Codec for its
// type, hence its place beside the type. CodecOf takes the two functions as template arguments, so
// they must be declared above.
template <>
struct Codec<games::Game> : CodecOf<games::encode_game, games::decode_game> {};
template <>
struct Codec<std::vector<games::Collection>> : CodecOf<games::encode_collections, games::decode_collections> {
};
template <>
struct Codec<games::FetchLibraryResponse> : CodecOf<games::encode_library, games::decode_library> {};

}  // namespace remote::cache
