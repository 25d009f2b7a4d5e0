#include "host/core/desktop_proxy_choice.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DesktopProxyChoice, FirstProxyThatLibcurlSpeaks) {
  struct Case {
    const char* name;
    std::vector<std::string> gio;
    std::string expected;
  };
  const Case cases[] = {
      {"direct", {"direct://"}, ""},
      {"nothing_at_all", {}, ""},
      {"http", {"http://proxy.lan:3128"}, "http://proxy.lan:3128"},
      {"http_with_credentials", {"http://user:pa%40ss@proxy.lan:3128"}, "http://user:pa%40ss@proxy.lan:3128"},
      {"https", {"https://proxy.lan:443"}, "https://proxy.lan:443"},
      // GNOME's SOCKS setting: GIO offers the three versions, names resolved at the proxy first.
      {"gnome_socks",
       {"socks5://127.0.0.1:1080", "socks4a://127.0.0.1:1080", "socks4://127.0.0.1:1080"},
       "socks5h://127.0.0.1:1080"},
      {"generic_socks", {"socks://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080"},
      {"socks4a", {"socks4a://10.0.0.1:1080"}, "socks4a://10.0.0.1:1080"},
      {"socks4", {"socks4://10.0.0.1:1080"}, "socks4://10.0.0.1:1080"},
      {"upper_case_scheme", {"HTTP://proxy.lan:8080"}, "http://proxy.lan:8080"},
      {"unknown_scheme_skipped", {"ftp://proxy.lan:21", "http://proxy.lan:3128"}, "http://proxy.lan:3128"},
      {"no_host_skipped", {"http://", "direct://"}, ""},
      {"not_a_url_skipped", {"proxy.lan:3128", "socks5://p:1"}, "socks5h://p:1"},
      {"direct_first_wins", {"direct://", "http://proxy.lan:3128"}, ""},
      {"only_unknown_is_direct", {"quic://proxy.lan:1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::pick_desktop_proxy(c.gio), c.expected);
  }
}

}  // namespace
