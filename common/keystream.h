#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>

#include "common/owned.h"

namespace common {

using Block = std::array<std::uint8_t, 16>;

// AES-128 in counter mode, the counter being bytes 0-7 of the block: little-endian, wrapping without a carry
// into bytes 8-15. OpenSSL's own CTR mode counts big-endian from the other end, so we build the blocks.
class Keystream {
 public:
  Keystream(const Block& key, const Block& initial_counter);

  // XORs the next bytes of the stream into `data`, which encrypts and decrypts alike.
  void apply(std::span<char> data);

 private:
  static constexpr std::size_t kBatchBlocks = 256;

  void refill();

  Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> cipher_;
  std::uint64_t next_counter_;
  std::array<std::uint64_t, 2 * kBatchBlocks> counters_;
  std::array<unsigned char, 16 * kBatchBlocks> stream_;
  std::size_t used_ = 16 * kBatchBlocks;
};

}  // namespace common
