#include "common/json_reader.h"
#include "common/json_writer.h"
#include "games/downloads/download_information.h"
#include "testing/catalogue.h"
#include "testing/sandbox_test.h"

namespace games {
namespace {

using fakes::replaced;
using testing::StartsWith;

// The record as the UI would get it, or the reader's error.
template <class T>
std::string relay(const std::string& json) {
  const auto record = common::json::read<T>(json);
  return record ? common::json::write(*record) : record.error();
}

const std::string kGame =
    R"({"id":"g","type":"Game","mName":"n","mShortDescription":"s","mDescription":"d","mIconObjectId":"i",)"
    R"("mBannerObjectId":"b","mCoverObjectId":"c","mImageLibraryObjectIds":["l"],"mImageCarouselObjectIds":[],)"
    R"("libraryPath":"p","playtime":[]})";

TEST(Records, GameAndCollection) {
  EXPECT_EQ(relay<Game>(replaced(kGame, R"("playtime":[])", R"("added later":1)")), kGame);
  EXPECT_EQ(relay<Game>(R"(["g","Game","n","s","d","i","b","c",["l"],[],"p"])"), kGame);
  EXPECT_THAT(relay<Game>(R"(["g","Game","n","s","d","i","b","c",["l"],[]])"),
              StartsWith("invalid length 10, expected struct Game with 12 elements"));
  EXPECT_THAT(relay<Game>(replaced(kGame, "[]}", "[[-1]]}")),
              testing::EndsWith(R"("playtime":[{"seconds":-1}]})"));
  EXPECT_THAT(relay<Game>(replaced(kGame, "[]}", "[[2147483648]]}")), StartsWith("invalid value"));

  EXPECT_EQ(
      relay<Collection>(R"(["c","n",true,"u",[["c","g",)" + kGame + "]]]"),
      R"({"id":"c","name":"n","isDefault":true,"userId":"u","entries":[{"collectionId":"c","gameId":"g","game":)" +
          kGame + "}]}");
}

TEST(Records, GameVersion) {
  using database::GameVersion;
  const std::string configuration =
      R"({"launchTemplate":"{}","overrideProtonPath":null,"overrideHandler":null,"enableUpdates":false})";
  const std::string full =
      R"({"gameId":"g","versionId":"v","displayName":null,"versionPath":"p","onlySetup":false,"versionIndex":1,"delta":true,)"
      R"("userConfiguration":)" +
      configuration +
      R"(,"launches":[{"launchId":"l","name":"n","command":"c","platform":"macOS","umuIdOverride":null,)"
      R"("emulator":{"launchId":"a","gameId":"b","versionId":"c"}}],"setups":[{"command":"s","platform":"Linux"}]})";

  EXPECT_EQ(
      relay<GameVersion>(replaced(replaced(full, "userConfiguration", "other"), "displayName", "another")),
      full);
  EXPECT_EQ(
      relay<GameVersion>(
          R"(["g","v",null,"p",false,1,true,["{}",null,null,false],[["l","n","c",{"macOS":null},null,["a","b","c"]]],[["s","Linux"]]])"),
      full);
  EXPECT_THAT(relay<GameVersion>(replaced(full, configuration, "{}")),
              StartsWith("missing field `launchTemplate`"));
  EXPECT_THAT(relay<GameVersion>(replaced(full, configuration, "null")),
              StartsWith("invalid type: null, expected struct UserConfiguration"));
  EXPECT_THAT(relay<GameVersion>(replaced(full, "Linux", "linux")),
              StartsWith("unknown variant `linux`, expected one of `Windows`, `Linux`, `macOS` at line 1"));
}

TEST(Records, VersionOptionAndDownloadInformation) {
  EXPECT_EQ(
      relay<VersionDownloadOption>(R"(["g","v",null,"p","Linux",[2,1],[["a","b","n","i","s",[4,3]]]])"),
      R"({"gameId":"g","versionId":"v","displayName":null,"versionPath":"p","platform":"Linux",)"
      R"("size":{"installSize":2,"downloadSize":1},"requiredContent":[{"gameId":"a","versionId":"b","name":"n",)"
      R"("iconObjectId":"i","shortDescription":"s","size":{"installSize":4,"downloadSize":3}}]})");

  const std::string block = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]";
  const std::string positional =
      R"([{"f":"v"},{"v":["v",{"c":[[["f",1,2,4294967295]],"sum",)" + block + "]},3," + block + "]},5,6]";
  EXPECT_EQ(
      relay<downloads::DownloadInformation>(positional),
      R"({"fileList":{"f":"v"},"manifests":{"v":{"version":"v","chunks":{"c":{"files":[{"filename":"f","start":1,)"
      R"("length":2,"permissions":4294967295}],"checksum":"sum","iv":)" +
          block + R"(}},"size":3,"key":)" + block + R"(}},"installSize":5,"downloadSize":6})");
  EXPECT_THAT(relay<downloads::DownloadInformation>(replaced(positional, "4294967295", "4294967296")),
              StartsWith("invalid value"));
}

TEST(Records, LibrarySurvivesTheCacheEncodingAndNoPrefixOfItDecodes) {
  const std::vector<Game> games = fakes::sample_library(70);
  const FetchLibraryResponse large{
      games, {fakes::sample_collection({games[1], games[69]}), {}}, {Game{}}, {games[2]}};
  EXPECT_EQ(decode_library(encode_library(large)), large);

  const std::string bytes =
      encode_library({{games[69]}, {fakes::sample_collection({fakes::sample_game("é")})}});
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(decode_library(bytes.substr(0, size))) << size;
}

}  // namespace
}  // namespace games
