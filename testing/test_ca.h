#pragma once

#include <string>

namespace fakes {

// A new unencrypted PKCS #8 key as PEM.
std::string make_private_key(const std::string& curve);

// A certificate with its key, both PEM.
struct Identity {
  std::string certificate;
  std::string key;
};

// A certificate authority made at run time.
class TestCa {
 public:
  TestCa();

  const std::string& certificate() const { return root_.certificate; }
  // `names` as in OpenSSL's subjectAltName.
  Identity issue(const std::string& names = "DNS:localhost,IP:127.0.0.1") const;

 private:
  Identity root_;
};

// The claims of an ES384 token with the client's fixed header, or "" unless `key` signed it.
std::string verified_jwt_claims(const std::string& token, const std::string& key);

}  // namespace fakes
