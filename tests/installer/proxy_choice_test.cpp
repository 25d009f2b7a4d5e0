// The one proxy choice of both HTTP clients, and the reading of the Windows proxy settings that
// feed it on Windows.
#include "installer/proxy_choice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/windows_proxy_settings.hpp"

namespace installer {
namespace {

using Kind = DesktopAnswer::Kind;
using Rank = DesktopProxy::Rank;

// The two proxies differ in host and port, so a failed comparison shows at once whether the
// variables' or the desktop's proxy was chosen.
constexpr const char* ENV = "http://env.proxy:3128";
constexpr const char* DESK = "http://desk.proxy:8080";

// Each row runs choose_proxy once against a stub desktop that records its lookups, so the table
// pins down both the answer and whether the desktop was consulted on the way to it.
TEST(ProxyChoice, NoProxyTheVariablesAndTheDesktopInTheDesktopsRank) {
  struct Case {
    const char* name;
    ProxyEnvironment environment;
    // When false, the DesktopProxy stays default-constructed, and the row's rank and desktop
    // answer go unused.
    bool has_desktop;
    Rank rank;
    DesktopAnswer desktop;  // what the desktop answers (discovery included, on Windows)
    ProxyChoice expected;
    bool desktop_asked;
  };
  const DesktopAnswer proxy{Kind::proxy, DESK};
  const DesktopAnswer direct{Kind::direct};
  // Unlike direct, unset settles nothing: with the desktop ranked first and ENV set, direct gives
  // no proxy while unset gives ENV.
  const DesktopAnswer unset{Kind::unset};
  const DesktopAnswer late{Kind::waited_out};
  const ProxyEnvironment none{};
  const ProxyEnvironment env{ENV, true, ""};
  // Some variable is set, but none that serves this URL. Ranked after the environment, the desktop
  // is then not asked; ranked before it, the desktop is asked first.
  const ProxyEnvironment other_scheme{"", true, ""};
  // An exemption list alone does not count as a set variable, so the flag stays false and the
  // Linux row still asks the desktop, then drops its proxy for the exempt host.
  const ProxyEnvironment exempt{"", false, "a.example"};
  // The leading dot makes this a suffix: it covers a.example.
  const ProxyEnvironment env_exempt{ENV, true, ".example"};
  const Rank after = Rank::after_environment;
  const Rank before = Rank::before_environment;
  const Case cases[] = {
      {"nothing_anywhere", none, false, after, unset, {}, false},
      {"variable_alone", env, false, after, unset, {ENV}, false},
      // Linux: the variables win when any is set; the desktop serves where none is.
      {"linux_desktop_proxy", none, true, after, proxy, {DESK}, true},
      {"linux_desktop_direct", none, true, after, direct, {}, true},
      {"linux_variable_wins", env, true, after, proxy, {ENV}, false},
      {"linux_variable_for_another_scheme_means_direct", other_scheme, true, after, proxy, {}, false},
      {"linux_no_proxy_exempts_the_desktops_proxy", exempt, true, after, proxy, {}, true},
      {"linux_no_proxy_exempts_the_variables_proxy", env_exempt, true, after, proxy, {}, false},
      // Windows: the system's settings first; the variables where they name nothing.
      {"windows_system_proxy_wins", env, true, before, proxy, {DESK}, true},
      {"windows_discovery_direct_is_final", env, true, before, direct, {}, true},
      {"windows_unset_leaves_the_variable", env, true, before, unset, {ENV}, true},
      {"windows_unset_and_no_variable", none, true, before, unset, {}, true},
      {"windows_variable_for_another_scheme", other_scheme, true, before, unset, {}, true},
      {"windows_discovery_still_under_way", env, true, before, late, {{}, true}, true},
      // An exempt host is not even looked up: discovery may take seconds.
      {"windows_no_proxy_before_discovery", exempt, true, before, late, {}, false},
      {"windows_no_proxy_exempts_the_variable", env_exempt, true, before, unset, {}, false},
  };
  const auto url = parse_url("https://a.example/v1/models");
  ASSERT_TRUE(url);
  // Taken once for all rows, because the stub compares it for equality. Nothing waits the five
  // seconds, since the stub answers at once.
  const auto until = HttpClock::now() + std::chrono::seconds(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    DesktopProxy desktop;
    if (c.has_desktop)
      desktop = {c.rank, [&](const std::string& address, HttpClock::time_point given) {
                   // The deadline has to reach the lookup unchanged, not recomputed from a later
                   // now().
                   EXPECT_EQ(given, until);
                   asked.push_back(address);
                   return c.desktop;
                 }};
    const ProxyChoice chosen = choose_proxy(*url, c.environment, desktop, until);
    EXPECT_EQ(chosen.proxy, c.expected.proxy);
    EXPECT_EQ(chosen.waited_out, c.expected.waited_out);
    // Comparing the whole list also catches a second lookup, or one made with anything but the
    // parsed URL's own text.
    EXPECT_EQ(asked, c.desktop_asked ? std::vector<std::string>{url->url} : std::vector<std::string>{});
  }
}

TEST(ProxyChoice, AGioStyleLookupAnswersDirectWhenEmpty) {
  const auto url = parse_url("http://b.example/");
  ASSERT_TRUE(url);
  // An empty string stands for direct; a SOCKS answer must come through with its scheme untouched.
  for (const char* answer : {"", "socks5h://127.0.0.1:1080"}) {
    const auto desktop = DesktopProxy::after_environment([&](const std::string&) { return std::string(answer); });
    EXPECT_EQ(desktop.rank, Rank::after_environment);
    // The deadline is already due here, yet the answer still counts: the wrapped callback takes
    // only the address.
    EXPECT_EQ(choose_proxy(*url, {}, desktop, HttpClock::now()).proxy, answer);
  }
  // Wrapping a null callback must give a DesktopProxy that tests false, the same as having no
  // desktop.
  EXPECT_FALSE(DesktopProxy::after_environment(nullptr));
}

TEST(WindowsProxySettings, TheProxyListsEntryForTheScheme) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* expected;
  };
  const Case cases[] = {
      {"", "http", ""},
      {"proxy:8080", "https", "http://proxy:8080"},
      {"http://proxy:8080/", "http", "http://proxy:8080"},
      {"http=a:80;https=b:443", "https", "http://b:443"},
      {"http=a:80;https=b:443", "http", "http://a:80"},
      {"HTTP=a:80 https=b:443", "http", "http://a:80"},
      {"http=a:80", "https", ""},  // named for another scheme only: direct
      {"socks=s:1080", "https", ""},
      {"socks=s:1080;c:3128", "https", "http://c:3128"},
      {"first:1; second:2", "http", "http://first:1"},  // a discovered list: the first
      {"socks5://s:1080;d:3128", "http", "http://d:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_proxy_for(c.list, c.scheme), c.expected) << c.list << " " << c.scheme;
}

TEST(WindowsProxySettings, TheBypassList) {
  struct Case {
    const char* list;
    const char* url;
    bool exempt;
  };
  // "<local>" means a name without dots, but an IPv6 literal does not count although it has none.
  // "*.example" needs something before the dot, so the bare host example is not exempt.
  const Case cases[] = {
      {"", "http://a.example/", false},
      {"<local>", "http://intranet/", true},
      {"<local>", "http://a.example/", false},
      {"<local>", "http://[::1]/", false},
      {"*.example", "https://a.example/", true},
      {"*.example", "https://example/", false},
      {"A.Example", "https://a.example/", true},
      {"127.0.0.*;<local>", "http://127.0.0.1:8080/", true},
      {"b.example; a.example", "http://a.example/", true},
      {"https://a.example", "http://a.example/", false},
      {"https://a.example", "https://a.example/", true},
      {"a.example:8080", "http://a.example:8080/", true},
      {"a.example:8080", "http://a.example/", false},
      {"[::1]", "http://[::1]/", true},
      {"[::1]:8443", "https://[::1]:8443/", true},
      {"*", "https://anything.example/", true},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.url);
    // A URL that does not parse ends the whole test here, before the dereference below; a wrong
    // match only fails its own row.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(windows_bypass_matches(c.list, *url), c.exempt) << c.list << " " << c.url;
  }
}

}  // namespace
}  // namespace installer
