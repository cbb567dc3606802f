/*
 * Checks the keystream against known AES blocks, then against itself from other counters and in
 * other call sizes. The expected streams come from a helper that applies a fresh stream to zeros.
 */
#include "common/keystream.h"

#include <cstring>

#include "testing/sandbox_test.h"

namespace common {
namespace {

using fakes::from_hex;

Block block(std::string_view hex) {
  Block bytes;
  std::memcpy(bytes.data(), from_hex(hex).data(), bytes.size());
  return bytes;
}

// Zero bytes combined with the stream leave the stream itself.
std::string stream_of(const Block& key, const Block& counter, std::size_t size) {
  std::string zeros(size, '\0');
  Keystream(key, counter).apply(zeros);
  return zeros;
}

const Block kKey = block("2b7e151628aed2a6abf7158809cf4f3c");

TEST(Keystream, FirstBlockIsThePublishedAesEncryptionOfTheCounter) {
  const struct {
    Block key;
    std::string_view plain, cipher;
  } cases[] = {
      // FIPS 197, appendices B and C.1; SP 800-38A, F.1.1.
      {kKey, "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {block("000102030405060708090a0b0c0d0e0f"), "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {kKey, "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_of(c.key, block(c.plain), 16), from_hex(c.cipher));
}

// The first eight bytes are the counter, lowest byte first; the last eight stay as they are when
// it wraps. Starting from all ones, block 1 has counter 0 and block 0x302 has 0x301, written 01
// 03.
TEST(Keystream, CountsLittleEndianAndWrapsWithoutCarry) {
  const std::string stream = stream_of(kKey, block("ffffffffffffffff 0102030405060708"), 16 * 1000);
  EXPECT_EQ(stream.substr(16, 16), stream_of(kKey, block("0000000000000000 0102030405060708"), 16));
  EXPECT_EQ(stream.substr(16 * 0x302, 16), stream_of(kKey, block("0103000000000000 0102030405060708"), 16));
}

TEST(Keystream, ContinuesAcrossCallsOfAnySize) {
  // 10,007 is no multiple of 16, so the stream also ends inside a block.
  const std::string whole = stream_of(kKey, {9}, 10'007);
  for (const std::size_t step : {1, 15, 64, 4095, 4097}) {
    std::string pieces(whole.size(), '\0');
    Keystream stream(kKey, {9});
    for (std::size_t at = 0; at < pieces.size(); at += step) {
      stream.apply({&pieces[at], std::min(step, pieces.size() - at)});
    }
    EXPECT_EQ(pieces, whole) << step;
  }
}

}  // namespace
}  // namespace common
