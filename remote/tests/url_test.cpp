/*
 * Checks how URLs are parsed, joined and written, first on `Url` alone and then through
 * `generate_url`, which builds on the address last given to `use_server`. The tables hold either
 * the written URL or the error message as one expected string, so successes and failures share a
 * loop. The last test goes through the escaping character by character and ends with a request to
 * the fixture's server.
 */
#include "remote/requests.h"
#include "testing/client_test.h"

namespace remote {
namespace {

TEST(Url, ParsesAndResolvesAsABrowserWould) {
  const struct {
    std::string_view base, reference, expected;
  } cases[] = {
      {" HTTPS://Example.COM:443\n", "", "https://example.com/"},
      {"http://u:p@[::1]:8080/a/b?q#f", "", "http://u:p@[::1]:8080/a/b?q"},
      {"http://bücher.example/", "", "http://xn--bcher-kva.example/"},
      {"http://h/a/b?q#f", "/x", "http://h/x"},
      {"http://h/a/b?q", "x y/é[]%zz?a b#c#d", "http://h/a/x%20y/%C3%A9[]%25zz?a%20b#c%23d"},
      {"http://h/a/b/c", "..\\%2e/x%2Fy/.", "http://h/a/x%2Fy/"},
      {"http://h/a", "../../..", "http://h/"},
      {"https://h:1/a", "//other/b", "https://other/b"},
      {"", "", "relative URL without a base"},
      {"example.com/path", "", "relative URL without a base"},
      {"http://", "", "empty host"},
      {"http://h:65536/", "", "invalid port number"},
      {"http://h:1l/", "", "invalid port number"},
      {"http://h/", "//other:x/../y", "invalid port number"},
      {"http://a%2Fb/", "", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.base);
    // Joining an empty reference keeps the path and query but drops the fragment, which is why
    // `#f` is missing from the second expectation while `?q` stays.
    if (url) url = url->join(c.reference);
    EXPECT_EQ(url ? url->str() : url.error(), c.expected);
  }
}

using GenerateUrl = fakes::ClientTest;

TEST_F(GenerateUrl, KeepsEachIdOneSegmentAndAlwaysHasAQuery) {
  // The address has a path, a query and a fragment to show what survives: a rooted first segment
  // replaces `/prefix/`, a relative one goes below it, and `?old#old` is gone.
  use_server("https://h:8443/prefix/?old#old");
  const struct {
    std::vector<std::string> segments;
    QueryPairs query;
    std::string_view expected;
  } cases[] = {
      {{"/api/game", "id", "versions"}, {}, "https://h:8443/api/game/id/versions?"},
      {{"relative"},
       {{"previous", ""}, {"q", "a b&c~é*"}},
       "https://h:8443/prefix/relative?previous=&q=a+b%26c%7E%C3%A9*"},
      {{"/api?x=1"}, {{"y", "2"}}, "https://h:8443/api?x=1&y=2"},
      {{"/api/game", "../user?#\\%2e"}, {}, "https://h:8443/api/game/..%2Fuser%3F%23%5C%252e?"},
      {{"/api/game", "1.0+b@2", "a b`{}|^[]\"<>"},
       {},
       "https://h:8443/api/game/1.0+b@2/a%20b%60%7B%7D|%5E[]%22%3C%3E?"},
      {{"/api/game", ".."}, {}, "invalid path segment \"..\""},
  };
  for (const auto& c : cases) {
    const auto url = generate_url(c.segments, c.query);
    EXPECT_EQ(url ? url->str() : url.error().to_string(), c.expected);
  }
  use_server("");
  EXPECT_TRUE(generate_url({"/api"}).error().as<RemoteAccessError::ParsingError>());
}

// A browser's path percent-encode set: C0 controls, space, '"', '#', '<', '>', '?', '^', '`', '{', '}' and
// all beyond '~'. A segment also escapes what would split it or start an escape.
TEST_F(GenerateUrl, PathsKeepWhatABrowserKeepsLiteral) {
  use_server("http://h/");
  struct Case {
    std::string character, in_path, in_segment;  // An empty in_path: the character ends the path.
  };
  // A complete escape passes through a parsed path unchanged, but an id is plain text, so the `%`
  // of `%41` is itself escaped and gives `%2541`.
  std::vector<Case> cases = {
      {"/", "/", "%2F"},       {"\\", "/", "%5C"},
      {"%", "%25", "%25"},     {"%41", "%41", "%2541"},
      {"%5B", "%5B", "%255B"}, {"?", "", "%3F"},
      {"#", "", "%23"},        {"\x7F", "%7F", "%7F"},
      {"\x01", "%01", "%01"},  {"\xC3\xA9", "%C3%A9", "%C3%A9"},
  };
  for (const char c : std::string_view("!$&'()*+,-.:;=@[]_|~09AZaz")) cases.push_back({{c}, {c}, {c}});
  for (const char c : std::string_view(" \"<>^`{}")) {
    // The character's code as two hex digits, so a space gives `%20`.
    const std::string escaped = fmt::format("%{:02X}", c);
    cases.push_back({{c}, escaped, escaped});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character);
    const auto url = Url::parse("http://h/a" + c.character + "b");
    ASSERT_TRUE(url);
    // After `?` or `#` the `b` belongs to the query or fragment, so the path is just `/a`.
    EXPECT_EQ(url->path(), "/a" + c.in_path + (c.in_path.empty() ? "" : "b"));
    EXPECT_EQ(generate_url({"/x", "a" + c.character + "b"}).value().path(), "/x/a" + c.in_segment + "b");
  }
  // What a browser keeps literal is still literal after a join, a dot segment and a second parse.
  const Url joined = Url::parse("http://h/a[1]/b|c/").value().join("../d[2]|^").value();
  // `..` takes away `b|c`, and of the new segment's characters only `^` is escaped.
  EXPECT_EQ(joined.str(), "http://h/a[1]/d[2]|%5E");
  EXPECT_EQ(Url::parse(joined.str()).value().str(), joined.str());
  EXPECT_EQ(Url::parse("http://[::1]/[x]").value().str(), "http://[::1]/[x]");

  // And so it goes out.
  use_server(server.url());
  const Url sent = generate_url({"/x", "[1]|"}).value();
  ASSERT_TRUE(common::block_on(requests::send(http::Request::get(sent.str()))));
  // The target ends in `?` because the URL has an empty query when no pairs are given.
  EXPECT_EQ(server.requests().at(0).target, "/x/[1]|?");
}

}  // namespace
}  // namespace remote
