#include "games/downloads/pellum_data.h"

#include <sys/stat.h>

#include "testing/sandbox_test.h"

namespace games::downloads::pellum_data {
namespace {

using fakes::from_hex;
using fakes::replaced;
using namespace std::string_literals;

const std::string kConfiguration = from_hex(
    "DA 01 63 6F 6E 66 69 67 75 72 61 74 69 6F 6E A4 DC 01 6C 61 75 6E 63 68 54 65 6D 70 6C 61 74 65 E2 7B "
    "7D "
    "D4 02 6F 76 65 72 72 69 64 65 50 72 6F 74 6F 6E 50 61 74 68 00 DE 01 6F 76 65 72 72 69 64 65 48 61 6E "
    "64 "
    "6C 65 72 00 DA 01 65 6E 61 62 6C 65 55 70 64 61 74 65 73 03");
const std::string kExample =
    from_hex(
        "50 6F 74 00 A7 CE 67 61 6D 65 5F 69 64 E2 67 31 D8 01 67 61 6D 65 5F 76 65 72 73 69 6F 6E E2 62 37 "
        "DE 01 74 61 72 67 65 74 5F 70 6C 61 74 66 6F 72 6D 04 CE 57 69 6E 64 6F 77 73") +
    kConfiguration +
    from_hex(
        "D0 01 63 6F 6E 74 65 78 74 73 A1 E2 63 39 03 D2 01 62 61 73 65 5F 70 61 74 68 E7 44 3A 5C 47 5C 67 "
        "31 "
        "D8 03 70 72 65 76 69 6F 75 73 6C 79 5F 69 6E 73 74 61 6C 6C 65 64 5F 76 65 72 73 69 6F 6E 00");
const std::string kContexts = from_hex("A1 E2 63 39 03");

PellumData example() {
  PellumData data{"g1", "b7", database::Platform::Windows, {.enable_updates = true}, {}, R"(D:\G\g1)"};
  data.set_context("c9");
  return data;
}

// The example with an eighth entry, under an unknown key, in front.
std::string with_extra(const std::string& value) { return replaced(kExample, "\xA7", "\xA8\xC2x" + value); }

std::string reread(const std::string& bytes) {
  const auto data = decode(bytes);
  return data ? encode(*data) : data.error();
}

TEST(PellumData, EncodesByteForByte) {
  PellumData data = example();
  EXPECT_EQ(kExample.size(), 214u);
  EXPECT_EQ(encode(data), kExample);

  Contexts many;
  while (many.size() < 300) many[std::to_string(many.size())] = many.size() % 2;
  data.set_contexts(many);
  data.previously_installed_version = std::string(2048, 'b');
  const std::string bytes = encode(data);
  EXPECT_THAT(bytes, testing::HasSubstr("contexts\xBC\x12"));
  EXPECT_THAT(bytes, testing::HasSubstr("_version\xF0\x80\x01"));
  EXPECT_EQ(*decode(bytes).value().contexts.lock(), many);
  EXPECT_EQ(decode(bytes).value().previously_installed_version, data.previously_installed_version);
}

TEST(PellumData, ReadsOtherFormsAsTheSameRecord) {
  for (const std::string& bytes : {
           kExample,
           replaced(kExample, "Pot\0"s, "Pot\1"),
           replaced(kExample, "\xA7", "\x05") + "\x06",
           replaced(kExample, "\xCEgame_id\xE2", "\xE7game_id\x04\xC4"),
           replaced(kExample, "\x04\xCEWindows", "\xCEWindows"),
           replaced(kExample, kContexts, from_hex("05 E2 63 39 02 E2 63 39 41 00 01 06")),
           with_extra(from_hex("A1 C1 83 20 FF 63 00 00 00 00 04 05 01 E1 FF 06")),
           // The unknown value defines symbol 1, which the chunk id refers to.
           replaced(with_extra(from_hex("C4 63 39")), kContexts, from_hex("A1 C3 03")),
       }) {
    EXPECT_EQ(reread(bytes), kExample);
  }
  const auto bare = decode(replaced(replaced(kExample, kConfiguration, ""), "\xA7", "\xA6"));
  EXPECT_EQ(bare.value().configuration, database::UserConfiguration());
}

TEST(PellumData, RefusesDamagedAndHostileFiles) {
  const std::string long_symbol = from_hex("D0 80 01") + std::string(1024, 's');
  std::string references;
  while (references.size() < 200) references += "\xC3\x03";
  for (const auto& [bytes, message] : std::initializer_list<std::pair<std::string, std::string>>{
           {replaced(kExample, "Pot\0"s, "Pot\2"), "incompatible version"},
           {kExample + '\0', "extra data at end of input"},
           {"Pot\0\0"s, "missing field `game_id`"},
           {"Pot\0\x80"s, "expected map, got Sequence"},
           {replaced(kExample, "base_path", "base_PATH"), "missing field `base_path`"},
           {replaced(kExample, "\xA7", "\xA8\xE7game_id\xE0"), "duplicate field `game_id`"},
           {replaced(kExample, "\xCEgame_id", "\x40\x01"), "expected identifier, got UInt"},
           {replaced(kExample, "\xCEgame_id", "\xC3"), "unknown symbol 1"},
           {replaced(kExample, "\xE2g1", "\xA0"), "expected str, got Map"},
           {replaced(kExample, "g1", "g\xFF"), "invalid utf8: 1"},
           {replaced(kExample, "Windows", "windows"),
            "unknown variant `windows`, expected one of `Windows`, `Linux`, `macOS`"},
           {replaced(kExample, "c9\x03", "c9\x04"), "expected bool nucleus, got Named"},
           {replaced(kExample, "c9\x03", "c9\xE0"), "expected bool, got Bytes"},
           {with_extra("\x24"), "unexpected Int byte count (5)"},
           {with_extra("\x06"), "unexpected dynamic end"},
           {with_extra("\x07"), "unknown special id: 7"},
           {with_extra(from_hex("FF FF FF FF FF FF FF FF FF 0F")), "unexpected end of file"},
           {with_extra(from_hex("FF FF FF FF FF FF FF FF FF FF 01")), "value header too long"},
           {replaced(kExample, kContexts, from_hex("BF FF FF FF FF 7F")), "unexpected end of file"},
           {with_extra(std::string(100'000, '\x81')), "values are nested too deeply"},
           {replaced(with_extra(long_symbol), kContexts, "\x05" + references),
            "symbols are repeated too often"},
       }) {
    EXPECT_EQ(reread(bytes), message);
  }
  for (std::size_t size = 0; size < kExample.size(); ++size) {
    EXPECT_EQ(reread(kExample.substr(0, size)), "unexpected end of file") << size;
  }
}

using StateFile = fakes::SandboxTest;

TEST_F(StateFile, IsWrittenIntoItsFolderAndFailuresAreReported) {
  PellumData data = example();
  data.base_path = sandbox / "game";
  data.write();
  EXPECT_THAT(log.lines(), testing::ElementsAre(testing::StartsWith("error: No such file")));
  EXPECT_TRUE(PellumData::read(data.base_path).error().is_not_found());

  const auto file = data.base_path / ".pellumdata";
  fakes::put_file(file, "junk");
  EXPECT_EQ(PellumData::read(data.base_path).error().message,
            "Failed to decode pellum data: incompatible version");
  data.write();
  EXPECT_EQ(encode(PellumData::read(data.base_path).value()), encode(data));

  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(PellumData::read(data.base_path));
}

}  // namespace
}  // namespace games::downloads::pellum_data
