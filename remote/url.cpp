/*
 * Parses and resolves URLs by first rewriting the text into what Boost.URL accepts, then
 * correcting what comes back. `parse` and `join` both end in `resolve`, which runs `make_strict`,
 * the Boost parser, `browser_path`, `normalise_host` and `remove_dot_segments` in that order. The
 * host is stored lower-case with any IPv6 brackets, the path with its leading slash, and the port
 * only if it differs from the scheme's default; the accessors and `str` rely on this.
 */
#include "remote/url.h"

#include <unicode/idna.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <charconv>
#include <memory>

#include "common/text.h"
#include "common/try.h"

namespace remote {
namespace {

constexpr auto npos = std::string_view::npos;

// Needs `at < text.size()`. A caller that gets a byte must skip the two digits after the `%` as
// well.
std::optional<char> escaped_byte_at(std::string_view text, std::size_t at) {
  if (text[at] != '%') return std::nullopt;
  return common::hex_byte_value(text.substr(at + 1));
}

// Kept literal in a path by a browser, but refused there by Boost.URL's strict RFC 3986.
constexpr std::string_view kLiteralInPath = "[]|";

// The offsets count in `text`, not in the original reference, and ascend because `text` only
// grows; `browser_path` searches them by bisection.
struct StrictReference {
  std::string text;
  // The offsets of the escapes that this made of kLiteralInPath, to be undone in the path.
  std::vector<std::size_t> literal;
};

// Boost.URL takes strict RFC 3986 only; this forgives what a browser forgives.
StrictReference make_strict(std::string_view reference) {
  const auto blank = [](unsigned char c) { return c <= ' '; };
  while (!reference.empty() && blank(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && blank(reference.back())) reference.remove_suffix(1);
  std::string text(reference);
  std::erase_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  // A backslash is a separator only before the query or fragment; after that it is data and gets
  // escaped.
  std::replace(text.begin(), text.begin() + std::min(text.find_first_of("?#"), text.size()), '\\', '/');

  const std::size_t first_mark = text.find_first_of("/?#");
  const bool has_authority = first_mark != npos && text.compare(first_mark, 2, "//") == 0 &&
                             (first_mark == 0 || text[first_mark - 1] == ':');
  const std::size_t path_start = has_authority ? text.find_first_of("/?#", first_mark + 2) : 0;
  const std::size_t path_end =
      std::min(text.find_first_of("?#", std::min(path_start, text.size())), text.size());
  const std::size_t fragment_start = text.find('#');

  StrictReference strict;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool bracket_of_host = at < path_start && (text[at] == '[' || text[at] == ']');
    // Only the first `#` is a delimiter, so a later one becomes `%23`. A `%` without two hex
    // digits after it is no escape and becomes `%25`: `%zz` turns into `%25zz`.
    if (bracket_of_host || at == fragment_start || escaped_byte_at(text, at)) {
      strict.text += text[at];
      continue;
    }
    if (at >= path_start && at < path_end && kLiteralInPath.contains(text[at])) {
      // The size before appending is where the `%` will stand: for `/a[` the offset is 2 and the
      // text becomes `/a%5B`.
      strict.literal.push_back(strict.text.size());
    }
    strict.text += common::hex_escape({&text[at], 1}, "-._~!$&'()*+,;=:@/?");
  }
  return strict;
}

// The path as a browser writes it: the escapes that make_strict made of kLiteralInPath undone.
std::string browser_path(const StrictReference& strict, std::string_view path) {
  // Offsets mean something only if the view points into `strict.text`; an empty view or one from
  // elsewhere is returned as it is.
  if (path.empty() || path.data() < strict.text.data() ||
      path.data() >= strict.text.data() + strict.text.size()) {
    return std::string(path);
  }
  const auto start = static_cast<std::size_t>(path.data() - strict.text.data());
  std::string result;
  for (std::size_t at = 0; at < path.size(); ++at) {
    // Only recorded escapes are undone. From `a%5B[` the strict text is `a%5B%5B` with offset 4
    // recorded, so the result is `a%5B[` again and the caller's own escape stays.
    const auto byte =
        std::ranges::binary_search(strict.literal, start + at) ? escaped_byte_at(path, at) : std::nullopt;
    result += byte.value_or(path[at]);
    if (byte) at += 2;
  }
  return result;
}

// Not Boost.URL's normalisation, which in 1.81 also turns "%2F" into a separator.
std::string remove_dot_segments(std::string_view path) {
  // The path must be empty or start with `/`. Each segment is taken with its leading slash: in
  // `/a/b/../c`, `/..` erases `/b` and the result is `/a/c`.
  std::string result;
  while (!path.empty()) {
    const std::string_view segment = path.substr(0, path.find('/', 1));
    path.remove_prefix(segment.size());
    // Decoded for the comparison only, so that `%2e` counts as a dot while `%2F` stays escaped in
    // the result. At the root, `..` has nothing to erase.
    const std::string name = percent_decode(segment.substr(1));
    if (name == ".." && !result.empty()) result.erase(result.rfind('/'));
    if (name != "." && name != "..") {
      result += segment;
    } else if (path.empty()) {
      // A dot segment at the end names a folder, so `/a/b/..` gives `/a/`.
      result += '/';
    }
  }
  return result.empty() ? "/" : result;
}

std::expected<std::string, std::string> normalise_host(std::string_view encoded) {
  if (encoded.empty()) return std::unexpected("empty host");
  if (encoded.starts_with('[')) return common::to_ascii_lower(encoded);
  std::string host = percent_decode(encoded);
  // Only a host with non-ASCII bytes goes through ICU, which makes `bücher.example` into
  // `xn--bcher-kva.example`.
  if (std::ranges::any_of(host, [](unsigned char c) { return c >= 0x80; })) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::IDNA> idna(
        icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII, status));
    std::string ascii;
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    if (idna) idna->nameToASCII_UTF8(host, sink, info, status);
    if (U_FAILURE(status) || info.hasErrors()) return std::unexpected("invalid international domain name");
    host = ascii;
  }
  // The host is decoded by now, so `a%2Fb` has become `a/b` and is refused for its slash.
  if (common::hex_escape(host, "-._~!$&'()*+,;=") != host) return std::unexpected("invalid domain character");
  return common::to_ascii_lower(host);
}

// Zero stands for a scheme without a known default.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  return scheme == "https" || scheme == "wss" ? 443 : 0;
}

std::string form_encode(std::string_view text) {
  // Spaces are spared here to become `+` next; a real `+` is already `%2B` by then, so the two
  // stay distinct.
  std::string encoded = common::hex_escape(text, "*-._ ");
  std::ranges::replace(encoded, ' ', '+');
  return encoded;
}

// Copies the characters, so that what a `Url` stores does not point into the strict text.
template <class View>
std::string text_of(const View& view) {
  return {view.data(), view.size()};
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) { return resolve(nullptr, text); }

std::expected<Url, std::string> Url::join(std::string_view reference) const {
  return resolve(this, reference);
}

std::expected<Url, std::string> Url::resolve(const Url* base, std::string_view reference) {
  // Must outlive `parts`, whose views point into its text.
  const StrictReference strict = make_strict(reference);
  const auto parts = boost::urls::parse_uri_reference(strict.text);
  if (!parts) return std::unexpected("invalid URL syntax");
  if (!base && !parts->has_scheme()) return std::unexpected("relative URL without a base");

  // Starts from the base, and each part that the reference brings replaces the base's.
  Url url = base ? *base : Url();
  std::string path = browser_path(strict, parts->encoded_path());
  if (parts->has_scheme()) url.scheme_ = common::to_ascii_lower(text_of(parts->scheme()));
  // A scheme without an authority, as in `mailto:x`, also comes this way and fails for its empty
  // host.
  const bool own_host = parts->has_scheme() || parts->has_authority();
  if (own_host) {
    url.userinfo_ = text_of(parts->encoded_userinfo());
    TRY(url.host_, normalise_host(text_of(parts->encoded_host())));
    // Stays the default if no digits are given. 65536 does not fit the type, so from_chars reports
    // it.
    std::uint16_t port = default_port(url.scheme_);
    const std::string digits = text_of(parts->port());
    if (!digits.empty() &&
        std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc()) {
      return std::unexpected("invalid port number");
    }
    url.port_.reset();
    if (port != default_port(url.scheme_)) url.port_ = port;
    // Boost.URL 1.81 ends the port at its first non-digit and takes the rest for a path.
    if (!path.empty() && !path.starts_with('/')) return std::unexpected("invalid port number");
  } else if (!path.empty() && !path.starts_with('/')) {
    // Puts the base's folder in front: `x` against `/a/b` gives `/a/x`.
    path.insert(0, url.path_, 0, url.path_.rfind('/') + 1);
  }
  // A reference of only `?q` or `#f` keeps the base's path. The base's query goes only when the
  // path or host is replaced.
  if (own_host || !path.empty()) {
    url.path_ = remove_dot_segments(path);
    url.query_.reset();
  }
  if (parts->has_query()) url.query_ = text_of(parts->encoded_query());
  url.fragment_.reset();
  if (parts->has_fragment()) url.fragment_ = text_of(parts->encoded_fragment());
  return url;
}

void Url::append_query(const QueryPairs& pairs) {
  std::string& query = query_ ? *query_ : query_.emplace();
  for (const auto& [key, value] : pairs) {
    // Pairs go after an existing query: `x=1` and the pair `y`, `2` give `x=1&y=2`.
    if (!query.empty()) query += '&';
    query += form_encode(key) + '=' + form_encode(value);
  }
}

std::string Url::host() const { return host_.starts_with('[') ? host_.substr(1, host_.size() - 2) : host_; }

std::uint16_t Url::port_or_default() const { return port_.value_or(default_port(scheme_)); }

// IPv6 brackets stay, so that the port's colon can be told apart, as in `[::1]:8080`.
std::string Url::host_and_port() const { return port_ ? host_ + ':' + std::to_string(*port_) : host_; }

std::string Url::str() const {
  std::string text = scheme_ + "://";
  if (!userinfo_.empty()) text += userinfo_ + '@';
  text += host_and_port() + path_and_query();
  if (fragment_) text += '#' + *fragment_;
  return text;
}

std::expected<std::string, std::string> encode_path_segment(std::string_view id) {
  // Escaping the dots would not help, since `remove_dot_segments` decodes a name before it
  // compares.
  if (id == "." || id == "..") return std::unexpected("invalid path segment " + common::debug_quoted(id));
  // What the path percent-encode set leaves, less what would end or split the segment ("/", "\\") or start an
  // escape ("%").
  return common::hex_escape(id, "!$&'()*+,-.:;=@[]_|~");
}

// One pass only: `%2541` gives `%41`. An incomplete escape is copied as it stands, and `+` does
// not become a space.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = escaped_byte_at(text, at);
    decoded += byte.value_or(text[at]);
    if (byte) at += 2;
  }
  return decoded;
}

}  // namespace remote
