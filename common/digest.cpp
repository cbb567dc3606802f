/*
 * Runs OpenSSL's incremental digest from set-up in the constructor to finish_hex, with every
 * OpenSSL failure ending in fatal.
 */
#include "common/digest.h"

#include "common/fatal.h"
#include "common/text.h"

namespace common {

Digest::Digest(const EVP_MD* algorithm) : context_(EVP_MD_CTX_new()) {
  if (!context_ || !EVP_DigestInit_ex(context_.get(), algorithm, nullptr)) fatal("failed to set up a digest");
}

Digest& Digest::update(std::string_view bytes) {
  if (!EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size())) fatal("failed to compute a digest");
  return *this;
}

std::string Digest::finish_hex() {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!EVP_DigestFinal_ex(context_.get(), digest, &size)) fatal("failed to compute a digest");
  // Only the first `size` bytes are filled, 32 for SHA-256, which makes 64 characters.
  return to_hex({digest, size});
}

}  // namespace common
