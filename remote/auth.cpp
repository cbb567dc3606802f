/*
 * Signs short-lived tokens with the stored credentials, finds out whether the user is signed in,
 * and opens a new sign-in. The parsed key and the last header are shared by all callers behind one
 * lock and are replaced when the credentials or the second change. Looking up the user ends in a
 * status rather than an error: a good answer is put in the disk cache, and that copy is what is
 * shown when the server cannot be reached. Opening a sign-in blocks its thread and does not look
 * at stored credentials.
 */
#include "remote/auth.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "common/json_writer.h"
#include "common/log.h"
#include "common/owned.h"
#include "common/runtime.h"
#include "database/interface.h"
#include "platform/host.h"
#include "remote/cache.h"
#include "remote/requests.h"
#include "remote/tls.h"
#include "remote/utils.h"

namespace remote::auth {
namespace {

using namespace std::chrono_literals;
using common::Async;
using common::Owned;
using common::schema::field;
using common::schema::record;
using PrivateKey = std::shared_ptr<EVP_PKEY>;

constexpr common::Logger logger{"remote::auth"};
constexpr auto kUserKey = "user";
constexpr std::uint64_t kTokenSeconds = 10;

std::string base64url(std::string_view bytes) {
  // The encoder writes 4 characters for every 3 bytes begun, and then a zero byte. For 4 bytes
  // that is 8 + 1 = 9, which is just what this gives. The resize then cuts the text to the
  // returned length, which leaves out the zero byte.
  std::string text(4 * (bytes.size() / 3 + 1) + 1, '\0');
  text.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  // JWT uses the URL alphabet without padding.
  std::erase(text, '=');
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

PrivateKey read_p384_key(const std::string& pem) {
  // The BIO reads from the string's own memory, so the text must outlive it.
  const Owned<BIO, BIO_free> input(BIO_new_mem_buf(pem.data(), pem.size()));
  PrivateKey key(PEM_read_bio_PrivateKey(input.get(), nullptr, tls::no_password, nullptr), EVP_PKEY_free);
  // Stays empty when the text does not parse, so that case fails the comparison below just as a
  // key on another curve does.
  char curve[32] = "";
  if (key) EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, nullptr);
  // A failed read leaves entries in this thread's OpenSSL error queue, where a later call could
  // take them for its own.
  ERR_clear_error();
  return std::string_view(curve) == SN_secp384r1 ? std::move(key) : nullptr;
}

// Parsing costs more than signing and holds OpenSSL's global locks, and a download asks for a header once per
// chunk. The claims are whole seconds, so within one second a header for the same credentials is the same
// header: it is signed once.
struct Signer {
  // The text that the key was parsed from, kept to notice when the stored one changes.
  std::string pem;
  PrivateKey key;
  std::string client_id;
  std::uint64_t second = 0;
  std::string header;
};
using SharedSigner = common::Guarded<Signer>;
constinit common::Lazy<SharedSigner> SIGNER{[] { return SharedSigner(); }};

// R and S at 48 bytes each, which is what a JWT wants in place of OpenSSL's DER.
std::string sign_es384(EVP_PKEY* key, std::string_view input) {
  constexpr int kHalf = 48;
  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  // Each number takes at most 49 bytes and a 2-byte head, and the sequence around them 2 more: 2 *
  // 51 + 2 = 104.
  unsigned char der[128];
  std::size_t size = sizeof der;
  const unsigned char* cursor = der;
  const bool signed_it =
      context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha384(), nullptr, key) == 1 &&
      EVP_DigestSign(context.get(), der, &size, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) == 1;
  const Owned<ECDSA_SIG, ECDSA_SIG_free> signature(signed_it ? d2i_ECDSA_SIG(nullptr, &cursor, size)
                                                             : nullptr);
  if (!signature) common::fatal("failed to sign jwt");

  unsigned char raw[2 * kHalf];
  // Padded with leading zeros to the full width. A shorter R would otherwise move S from its
  // place, and the reader splits the 96 bytes in the middle.
  BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw, kHalf);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw + kHalf, kHalf);
  return {std::begin(raw), std::end(raw)};
}

std::unexpected<RemoteAccessError> cannot_authorise(std::string why) {
  return std::unexpected(RemoteAccessError::from_http_error(http::Error::builder(std::move(why))));
}

Async<Result<User>> request_user() {
  CO_TRY(const Url url, generate_url({"/api/v1/client/user"}));
  CO_TRY(http::Response response, co_await requests::make_authenticated_get(url));
  if (response.status() == 200) co_return co_await requests::read_json<User>(response);

  RemoteAccessError failure = co_await requests::read_failure(response);
  if (const auto* invalid = failure.as<RemoteAccessError::InvalidResponse>()) {
    // Logged before the assignment below, which replaces the object that this pointer looks into.
    logger.warn("{}", invalid->error.debug());
    if (invalid->error.message == "Nonce expired") failure = RemoteAccessError::OutOfSync{};
  }
  co_return std::unexpected(std::move(failure));
}

struct InitiateRequest {
  // A record without fields: each capability is sent by name with an empty set of options.
  struct NoOptions {
    static constexpr auto describe() { return record("NoOptions"); }
  };

  std::string name;
  std::string_view platform;
  std::map<std::string, NoOptions> capabilities;
  std::string mode;

  static constexpr auto describe() {
    using T = InitiateRequest;
    return record("InitiateRequest", field("name", &T::name), field("platform", &T::platform),
                  field("capabilities", &T::capabilities), field("mode", &T::mode));
  }
};

}  // namespace

Result<std::string> generate_authorization_header() {
  // The borrow ends with this statement, so it is not held while waiting for the signer's lock or
  // while signing.
  const auto credentials = database::interface::borrow_data()->auth;
  if (!credentials) return cannot_authorise("Authorisation not initialised");
  // Held until the return, so callers that arrive together wait for one signature and share it.
  const auto signer = SIGNER->lock();
  // Assigning the whole struct also empties the header, so one signed with the old key cannot be
  // handed out. An unusable key is remembered as well and is not parsed again on each call.
  if (signer->pem != credentials->private_key) {
    *signer = {credentials->private_key, read_p384_key(credentials->private_key)};
  }
  if (!signer->key)
    return cannot_authorise("the stored private key is not a usable P-384 key; sign in again");

  const std::uint64_t now = common::clock().unix_seconds();
  // A header signed at second 1000 is valid until 1010, but is reused only during 1000. The client
  // id is compared too, since it is part of the header.
  if (!signer->header.empty() && signer->second == now && signer->client_id == credentials->client_id) {
    return signer->header;
  }
  // The signature covers this exact text, so the same string must go into the header below.
  const std::string input = base64url(R"({"typ":"JWT","alg":"ES384"})") + '.' +
                            base64url(fmt::format(R"({{"exp":{},"nbf":{}}})", now + kTokenSeconds, now));
  std::string signature = base64url(sign_es384(signer->key.get(), input));
  signer->client_id = credentials->client_id;
  signer->second = now;
  signer->header = fmt::format("JWT {} {}.{}", credentials->client_id, input, signature);
  return signer->header;
}

Async<std::pair<AppStatus, std::optional<User>>> fetch_user() {
  using Outcome = std::pair<AppStatus, std::optional<User>>;
  if (!database::interface::borrow_data()->auth) co_return Outcome(AppStatus::SignedOut, std::nullopt);

  // Set-up waits for this before there is a window, so a server that never answers counts as unreachable.
  const auto answer = co_await common::with_timeout(30s, request_user());
  // The outer value is missing after a timeout; the inner one tells whether the request itself
  // succeeded.
  if (answer && *answer) {
    // A failed store costs only the offline copy, so the user still counts as signed in.
    if (const auto cached = co_await cache::cache_object_async(kUserKey, **answer); !cached) {
      logger.warn("Could not cache user object with error {}", cached.error().to_string());
    }
    co_return Outcome(AppStatus::SignedIn, **answer);
  }
  // Any failure other than a failed fetch means that the server did answer, so the credentials are
  // in doubt. Failed fetches and timeouts go on to the cached copy.
  if (answer && !answer->error().as<RemoteAccessError::FetchError>()) {
    co_return Outcome(AppStatus::SignedInNeedsReauth, std::nullopt);
  }
  // Nothing usable in the cache still means offline, only without a user.
  const auto cached = co_await cache::get_cached_object_async<User>(kUserKey);
  co_return Outcome(AppStatus::Offline, cached ? std::optional(*cached) : std::nullopt);
}

Result<std::string> initiate_auth(const std::string& mode) {
  using Legacy = RemoteAccessError::FetchErrorLegacy;
  TRY(const Url base, base_url());
  TRY(const Url url, join_segments(base, {"/api/v1/client/auth/initiate"}));
  const InitiateRequest body{platform::host_name() + " (Desktop)",
                             platform::kHostPlatformName,
                             {{"peerAPI", {}}, {"cloudSaves", {}}, {"trackPlaytime", {}}},
                             mode};
  TRY(const http::BlockingResponse response,
      wrap<Legacy>(utils::SYNC_CLIENT->send(http::Request::post_json(url.str(), common::json::write(body)))));
  if (response.status == 200) {
    // The body is a result of its own: reading it can fail even after a 200.
    TRY(const std::string bytes, wrap<Legacy>(response.body));
    return http::decode_text(response.headers, bytes);
  }
  // If the server's error cannot be read, that failure is returned instead. Otherwise the caller
  // gets the message alone and the log gets the whole error.
  TRY(const PellumServerError error, wrap<Legacy>(read_server_error_blocking(response)));
  logger.error("could not start handshake: {}", error.debug());
  return std::unexpected(RemoteAccessError::HandshakeFailed{error.message});
}

}  // namespace remote::auth
