/*
 * Hashes bytes fed in pieces: choose an algorithm, chain update calls in the order of the data,
 * then call finish_hex once, last.
 */
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "common/owned.h"

namespace common {

class Digest {
 public:
  static Digest sha256() { return Digest(EVP_sha256()); }
  static Digest md5() { return Digest(EVP_md5()); }

  Digest& update(std::string_view bytes);
  // Ends the computation. Lower-case hexadecimal.
  std::string finish_hex();

 private:
  explicit Digest(const EVP_MD* algorithm);

  Owned<EVP_MD_CTX, EVP_MD_CTX_free> context_;
};

}  // namespace common
