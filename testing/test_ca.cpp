#include "testing/test_ca.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>

#include "common/owned.h"

namespace fakes {
namespace {

using common::Owned;
using Bio = Owned<BIO, BIO_free>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.c_str());
}

Bio reading(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), text.size())); }

template <class Write>
std::string written(Write write) {
  const Bio output(BIO_new(BIO_s_mem()));
  write(output.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(output.get(), &data);
  return {data, data + size};
}

Key read_key(const std::string& pem) {
  return Key(PEM_read_bio_PrivateKey(reading(pem).get(), nullptr, nullptr, nullptr));
}

// Self-signed when there is no issuer.
Identity certify(const Identity* issuer, int extension_id, const std::string& extension_value) {
  static std::atomic<int> next_serial = 1;
  const int serial = next_serial++;
  const std::string key = make_private_key("P-256");
  const Certificate certificate(X509_new());
  X509* x = certificate.get();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, read_key(key).get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             bytes_of("Pellum test " + std::to_string(serial)), -1, -1, 0);
  const Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, nullptr, extension_id, extension_value.c_str()));
  X509_add_ext(x, extension.get(), -1);

  const Certificate parent(
      issuer ? PEM_read_bio_X509(reading(issuer->certificate).get(), nullptr, nullptr, nullptr) : nullptr);
  X509_set_issuer_name(x, X509_get_subject_name(parent ? parent.get() : x));
  X509_sign(x, read_key(issuer ? issuer->key : key).get(), EVP_sha256());
  return {written([x](BIO* out) { PEM_write_bio_X509(out, x); }), key};
}

std::string from_base64url(std::string text) {
  if (text.find_first_of("+/=") != text.npos) return "";
  const std::size_t size = text.size() * 3 / 4;
  std::ranges::replace(text, '-', '+');
  std::ranges::replace(text, '_', '/');
  while (text.size() % 4) text += '=';
  std::string bytes(text.size(), '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), bytes_of(text), text.size()) < 0)
    return "";
  return bytes.substr(0, size);
}

}  // namespace

std::string make_private_key(const std::string& curve) {
  const Key key(EVP_EC_gen(curve.c_str()));
  return written(
      [&](BIO* out) { PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

TestCa::TestCa() : root_(certify(nullptr, NID_basic_constraints, "critical,CA:TRUE")) {}

Identity TestCa::issue(const std::string& names) const {
  return certify(&root_, NID_subject_alt_name, names);
}

std::string verified_jwt_claims(const std::string& token, const std::string& key) {
  const std::size_t first_dot = token.find('.');
  const std::size_t last_dot = token.rfind('.');
  const std::string raw = from_base64url(token.substr(last_dot + 1));
  if (raw.size() != 96 || from_base64url(token.substr(0, first_dot)) != R"({"typ":"JWT","alg":"ES384"})")
    return "";

  const Owned<ECDSA_SIG, ECDSA_SIG_free> signature(ECDSA_SIG_new());
  ECDSA_SIG_set0(signature.get(), BN_bin2bn(bytes_of(raw), 48, nullptr),
                 BN_bin2bn(bytes_of(raw) + 48, 48, nullptr));
  unsigned char der[128];
  unsigned char* end = der;
  i2d_ECDSA_SIG(signature.get(), &end);

  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha384(), nullptr, read_key(key).get());
  if (EVP_DigestVerify(context.get(), der, end - der, bytes_of(token), last_dot) != 1) return "";
  return from_base64url(token.substr(first_dot + 1, last_dot - first_dot - 1));
}

}  // namespace fakes
