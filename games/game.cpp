/*
 * Compiles the cache encoding of games, collections and the library response in one place, behind
 * plain functions that the Codec specializations in the header name.
 */
#include "games/game.h"

namespace games {

using remote::cache::encoding::decode;
using remote::cache::encoding::encode;

remote::Result<Game> get_cached_game(const std::string& game_id) {
  // The key must be the one register_listed_games stores under, so both build it with
  // game_cache_key.
  return remote::cache::get_cached_object<Game>(game_cache_key(game_id));
}

std::string encode_game(const Game& game) { return encode(game); }
std::optional<Game> decode_game(std::string_view bytes) { return decode<Game>(bytes); }

std::string encode_collections(const std::vector<Collection>& collections) { return encode(collections); }
std::optional<std::vector<Collection>> decode_collections(std::string_view bytes) {
  return decode<std::vector<Collection>>(bytes);
}

std::string encode_library(const FetchLibraryResponse& library) { return encode(library); }
std::optional<FetchLibraryResponse> decode_library(std::string_view bytes) {
  return decode<FetchLibraryResponse>(bytes);
}

}  // namespace games
