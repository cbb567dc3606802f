#pragma once

#include <openssl/x509.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/owned.h"

namespace remote::tls {

using Certificate = std::string;  // DER.
using TrustStore = common::Owned<X509_STORE, X509_STORE_free>;

// Every CERTIFICATE block, in order; other blocks and text are ignored. One bad certificate fails them all.
std::expected<std::vector<Certificate>, std::string> parse_pem_bundle(std::string_view pem);

// The system's roots, which include the public web roots, and `extra`.
std::expected<TrustStore, std::string> make_trust_store(const std::vector<Certificate>& extra);

// For OpenSSL's PEM readers, which would otherwise ask for a password on the terminal.
inline int no_password(char*, int, int, void*) { return -1; }

// Says why this thread's last OpenSSL call failed, and forgets it.
std::string take_openssl_error();

}  // namespace remote::tls
