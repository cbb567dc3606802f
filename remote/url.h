#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// An absolute URL with a host, parsed, resolved and written as a browser would. Errors are finished messages.
class Url {
 public:
  static std::expected<Url, std::string> parse(std::string_view text);
  std::expected<Url, std::string> join(std::string_view reference) const;

  // Form-encodes the pairs onto the query. The URL has a query afterwards, if only an empty one.
  void append_query(const QueryPairs& pairs);

  const std::string& scheme() const { return scheme_; }
  bool is_secure() const { return scheme_ == "https" || scheme_ == "wss"; }
  // An IPv6 address without its brackets.
  std::string host() const;
  std::uint16_t port_or_default() const;
  std::string host_and_port() const;
  std::string origin() const { return scheme_ + "://" + host_and_port(); }
  const std::string& path() const { return path_; }
  std::string path_and_query() const { return query_ ? path_ + '?' + *query_ : path_; }
  std::string str() const;

 private:
  Url() = default;
  static std::expected<Url, std::string> resolve(const Url* base, std::string_view reference);

  std::string scheme_;
  std::string userinfo_;
  std::string host_;
  std::optional<std::uint16_t> port_;  // Not when it is the scheme's default.
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Percent-encodes an id so that it stays one segment of a path, keeping literal what a browser keeps. "." and
// ".." cannot, in any encoding.
std::expected<std::string, std::string> encode_path_segment(std::string_view id);
std::string percent_decode(std::string_view text);

}  // namespace remote
