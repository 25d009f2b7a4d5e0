// The URL and proxy rules that both HTTP clients (libcurl here, WinHTTP on Windows) follow.
#include "installer/http_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace installer {
namespace {

// The expected address is absolute and in one normal spelling. Resolving "../c d?e#f" against /a/b
// starts from the directory /a/, goes up to /, escapes the blank as %20, keeps the query and drops
// the fragment, giving /c%20d?e. An empty location keeps the current path and query.
TEST(HttpRules, RedirectTargets) {
  struct Case {
    const char* current;
    const char* location;
    // nullopt stands for a target that is refused, which differs from any address, even an empty
    // one.
    std::optional<std::string> next;
  };
  const std::string mirror = "https://ghfast.top/https://github.com/o/r/releases/download/v1/a.msi";
  const Case cases[] = {
      {"http://127.0.0.1:8080/a/b", "../c d?e#f", "http://127.0.0.1:8080/c%20d?e"},
      {"http://127.0.0.1:8080/a/b", "?q", "http://127.0.0.1:8080/a/b?q"},
      {"http://127.0.0.1:8080/a/b?x", "", "http://127.0.0.1:8080/a/b?x"},
      {"https://a.example/", "//Other.Example:443/x/./y/../z", "https://other.example/x/z"},
      {"https://a.example/", "HTTP://B.example:0080/%7e%41", "http://b.example/%7E%41"},
      {"https://a.example/", "/\xe5\xaf\x86 \"<>\\^`{|}", "https://a.example/%E5%AF%86%20%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://a.example/", "  https://b.example/x \r\n", "https://b.example/x"},
      {mirror.c_str(), mirror.c_str(), mirror},
      {"https://a.example/", "https://[::1]:8443/", "https://[::1]:8443/"},
      {"https://a.example/", "https://10.0.0.1/", "https://10.0.0.1/"},
      // Not followed: other schemes, user names, escaped or odd hosts, numeric shorthands, bad ports.
      {"https://a.example/", "file:///etc/passwd", std::nullopt},
      {"https://a.example/", "ftp://b.example/", std::nullopt},
      {"https://a.example/", "https:b.example", std::nullopt},
      {"https://a.example/", "https://user:pw@b.example/", std::nullopt},
      {"https://a.example/", "//%7f", std::nullopt},
      {"https://a.example/", "//%30", std::nullopt},
      {"https://a.example/", "http://0/", std::nullopt},
      {"https://a.example/", "http://127.1/", std::nullopt},
      {"https://a.example/", "http://0x7f.0.0.1/", std::nullopt},
      {"https://a.example/", "http://010.0.0.1/", std::nullopt},
      {"https://a.example/", "http://b\xc3\xa9.example/", std::nullopt},
      {"https://a.example/", "http://b.example:0/", std::nullopt},
      {"https://a.example/", "http://b.example:65536/", std::nullopt},
      {"https://a.example/", "http:///x", std::nullopt},
      {"https://a.example/",
       "http://b.example/a\x01"
       "b",
       std::nullopt},
      {"https://a.example/", "http://b\\c.example/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " + " + c.location);
    const auto next = resolve_redirect(c.current, c.location);
    EXPECT_EQ(next, c.next);
    // An address in its normal spelling reads back as itself.
    if (next) {
      // Normalising must be stable: the %20 made from a blank must not turn into %2520 when the
      // result is resolved again, as happens on a chain of redirects.
      EXPECT_EQ(resolve_redirect(*next, *next), next);
    }
  }
}

TEST(HttpRules, CredentialsStayWithTheirOrigin) {
  // The parse result is dereferenced unchecked, so pass only addresses that parse.
  const auto origin = [](const char* url) { return parse_url(url)->origin; };
  EXPECT_TRUE(header_may_go("Authorization", origin("http://a.example/x"), origin("http://A.example:80/y")));
  EXPECT_FALSE(header_may_go("authorization", origin("http://a.example/"), origin("http://a.example:81/")));
  EXPECT_FALSE(header_may_go("AUTHORIZATION", origin("http://a.example/"), origin("https://a.example/")));
  // Hosts are compared by spelling, not by where they lead, so two names for the loopback
  // interface are still two origins.
  EXPECT_FALSE(header_may_go("Authorization", origin("http://127.0.0.1/"), origin("http://localhost/")));
  EXPECT_TRUE(header_may_go("User-Agent", origin("http://a.example/"), origin("http://b.example/")));
}

TEST(HttpRules, NoProxyList) {
  struct Case {
    const char* list;
    // The host comes without a port, and an IPv6 literal keeps its brackets, as in a URL.
    const char* host;
    // True means that the host is reached directly, without the proxy.
    bool exempt;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "api.Example.com", true},
      {".example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {"a.example, b.example:8080 ,c.example", "b.example", true},
      {"a.example,,", "c.example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"", "a.example", false},
      // Blanks separate entries as commas do.
      {"a.example b.example\tc.example", "c.example", true},
      {"a.example  ,  b.example", "b.example", true},
      // Address ranges.
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24,example.com", "192.168.1.77", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"10.0.0.0/8", "ten.example", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      // IPv6 literals, with or without brackets and port.
      {"::1", "[::1]", true},
      {"[::1]:8080", "[::1]", true},
      {"::1", "[::2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt);
  }
}

}  // namespace
}  // namespace installer
