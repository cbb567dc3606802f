/*
 * Turns PEM text into DER certificates and DER certificates into an OpenSSL trust store. Failures
 * come back as the text of OpenSSL's latest error, which is taken off the thread's queue at the
 * same time.
 */
#include "remote/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace remote::tls {
namespace {

using X509Handle = common::Owned<X509, X509_free>;

// OPENSSL_free is a macro, so it cannot be the template argument of `Owned` itself.
void free_bytes(unsigned char* bytes) { OPENSSL_free(bytes); }

// Null if the bytes are no certificate. d2i_X509 moves the pointer it is given, hence the local
// copy.
X509Handle parse_der(const Certificate& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  return X509Handle(d2i_X509(nullptr, &bytes, der.size()));
}

}  // namespace

std::string take_openssl_error() {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  // Clears the whole queue, so that older entries are not blamed for a later failure. The reason
  // is a static string and outlives this.
  ERR_clear_error();
  return reason ? reason : "unknown error";
}

std::expected<std::vector<Certificate>, std::string> parse_pem_bundle(std::string_view pem) {
  std::vector<Certificate> certificates;
  // Each read starts at a certificate, so that a damaged block of another kind does no harm.
  for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at) {
    const common::Owned<BIO, BIO_free> input(BIO_new_mem_buf(pem.data() + at, pem.size() - at));
    unsigned char* der = nullptr;
    long size = 0;
    if (!PEM_bytes_read_bio(&der, &size, nullptr, PEM_STRING_X509, input.get(), no_password, nullptr)) {
      return std::unexpected(take_openssl_error());
    }
    const common::Owned<unsigned char, free_bytes> owned(der);
    // Parsed only to prove that the block holds a certificate; the DER is what is kept.
    if (!parse_der(certificates.emplace_back(der, der + size))) return std::unexpected(take_openssl_error());
  }
  return certificates;
}

std::expected<TrustStore, std::string> make_trust_store(const std::vector<Certificate>& extra) {
  TrustStore store(X509_STORE_new());
  bool made = store && X509_STORE_set_default_paths(store.get());
  // The store takes its own reference, so the temporary handle may free its own. After one failure
  // the rest are skipped.
  for (const Certificate& der : extra) made = made && X509_STORE_add_cert(store.get(), parse_der(der).get());
  // Every extra certificate is a trust anchor, self-signed or not.
  made = made && X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (!made) return std::unexpected(take_openssl_error());
  return store;
}

}  // namespace remote::tls
