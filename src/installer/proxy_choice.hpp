#pragma once
// The one proxy choice of every request, whichever library carries it: NO_PROXY, the proxy
// variables and the desktop's settings (GIO's resolver on Linux, the system's Internet settings
// with their automatic discovery on Windows), decided once per hop by the request policy. The
// transport is handed the result and only connects through it.
#include <chrono>
#include <functional>
#include <string>

#include "installer/http_rules.hpp"

namespace installer {

using HttpClock = std::chrono::steady_clock;

// The proxy the desktop's settings name for one request address: a proxy URL that libcurl speaks
// ("http://host:port", "socks5h://host:port", ...) or empty for a direct connection.
using ProxyLookup = std::function<std::string(const std::string& url)>;

// What the desktop's settings say about one address.
struct DesktopAnswer {
  enum class Kind {
    unset,       // they name nothing for it: the environment decides
    direct,      // connect directly
    proxy,       // through `proxy`, a URL as in ProxyLookup
    waited_out,  // the answer was not there before the hop's wait ran out
  };
  Kind kind = Kind::unset;
  std::string proxy = {};
};

// The desktop's proxy settings and where they stand against the proxy variables.
struct DesktopProxy {
  // As Unix programs take them, the variables win when any is set; as Windows programs take them,
  // the system's settings come first, and the variables serve where they name nothing.
  enum class Rank { after_environment, before_environment };
  // May wait for its answer until `until` at most.
  using Lookup = std::function<DesktopAnswer(const std::string& url, HttpClock::time_point until)>;

  Rank rank = Rank::after_environment;
  Lookup lookup = nullptr;  // none: the desktop names nothing

  // A lookup whose empty answer means direct, asked only when no proxy variable is set (GIO's).
  static DesktopProxy after_environment(ProxyLookup lookup);
  explicit operator bool() const { return static_cast<bool>(lookup); }
};

// The proxy variables as one hop reads them.
struct ProxyEnvironment {
  std::string proxy;       // for the hop's scheme (environment_proxy), or empty
  bool names_any = false;  // any proxy variable set (environment_names_proxies)
  std::string no_proxy;    // environment_no_proxy

  static ProxyEnvironment read(std::string_view scheme);
};

// The proxy of one hop: a proxy URL, or empty for a direct connection; waited_out when the
// desktop's answer did not come before `until`.
struct ProxyChoice {
  std::string proxy;
  bool waited_out = false;
};

// NO_PROXY exempts its hosts from every source; the desktop's settings and the variables count in
// the desktop's rank, and a variable set for another scheme only still keeps the desktop of
// after_environment from being asked. A desktop that ranks first is not asked for an exempt host.
ProxyChoice choose_proxy(const ParsedUrl& url, const ProxyEnvironment& environment, const DesktopProxy& desktop,
                         HttpClock::time_point until);

}  // namespace installer
