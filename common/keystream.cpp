#include "common/keystream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/fatal.h"

namespace common {
namespace {

static_assert(std::endian::native == std::endian::little, "counter blocks are written as native words");

// `in` is `out` or apart from it. Each stride is loaded whole before it is stored, which keeps that safe and
// lets the compiler use vector registers; a loop of bytes that may alias is not vectorised.
void xor_into(const char* in, char* out, const unsigned char* __restrict stream, std::size_t size) {
  constexpr std::size_t kWords = 8;
  constexpr std::size_t kStride = kWords * sizeof(std::uint64_t);
  for (; size >= kStride; size -= kStride, in += kStride, out += kStride, stream += kStride) {
    std::uint64_t bytes[kWords], key[kWords];
    std::memcpy(bytes, in, kStride);
    std::memcpy(key, stream, kStride);
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kWords; ++i) bytes[i] ^= key[i];
    std::memcpy(out, bytes, kStride);
  }
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(in[i] ^ stream[i]);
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

void Keystream::apply(std::span<char> data) { apply(data, data.data()); }

void Keystream::apply(std::span<const char> from, char* to) {
  while (!from.empty()) {
    if (used_ == stream_.size()) refill();
    const std::size_t size = std::min(from.size(), stream_.size() - used_);
    xor_into(from.data(), to, stream_.data() + used_, size);
    used_ += size;
    from = from.subspan(size);
    to += size;
  }
}

}  // namespace common
