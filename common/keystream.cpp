#include "common/keystream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/fatal.h"

namespace common {
namespace {

static_assert(std::endian::native == std::endian::little, "counter blocks are written as native words");

void xor_into(char* __restrict data, const unsigned char* __restrict stream, std::size_t size) {
  // An inner loop of fixed length is what gets vectorised at -O2.
  constexpr std::size_t kStride = 64;
  for (; size >= kStride; size -= kStride, data += kStride, stream += kStride) {
#pragma GCC unroll 4
    for (std::size_t i = 0; i < kStride; ++i) data[i] ^= stream[i];
  }
  for (std::size_t i = 0; i < size; ++i) data[i] ^= stream[i];
}

}  // namespace

Keystream::Keystream(const Block& key, const Block& initial_counter) : cipher_(EVP_CIPHER_CTX_new()) {
  if (!cipher_ || !EVP_EncryptInit_ex(cipher_.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr)) {
    fatal("failed to set up AES-128");
  }
  const auto [counter, fixed_half] = std::bit_cast<std::array<std::uint64_t, 2>>(initial_counter);
  next_counter_ = counter;
  counters_.fill(fixed_half);
}

void Keystream::refill() {
  const std::uint64_t first = next_counter_;
#pragma GCC unroll 8
  for (std::size_t block = 0; block < kBatchBlocks; ++block) counters_[2 * block] = first + block;
  next_counter_ += kBatchBlocks;
  int written = 0;
  if (!EVP_EncryptUpdate(cipher_.get(), stream_.data(), &written,
                         reinterpret_cast<const unsigned char*>(counters_.data()), sizeof counters_)) {
    fatal("failed to run AES-128");
  }
  used_ = 0;
}

void Keystream::apply(std::span<char> data) {
  while (!data.empty()) {
    if (used_ == stream_.size()) refill();
    const std::size_t size = std::min(data.size(), stream_.size() - used_);
    xor_into(data.data(), stream_.data() + used_, size);
    used_ += size;
    data = data.subspan(size);
  }
}

}  // namespace common
