/*
 * Walks the proxy list in order and rewrites the scheme of the first usable entry through a fixed
 * table.
 */
#include "host/core/desktop_proxy_choice.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "common/text.hpp"

namespace host {

std::string pick_desktop_proxy(const std::vector<std::string>& proxies) {
  // GIO's SOCKS5 and generic SOCKS proxies resolve host names at the proxy, which libcurl calls socks5h.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SCHEMES{{
      {"http", "http"},
      {"https", "https"},
      {"socks5", "socks5h"},
      {"socks", "socks5h"},
      {"socks4a", "socks4a"},
      {"socks4", "socks4"},
  }};
  for (const auto& proxy : proxies) {
    const auto colon = proxy.find("://");
    if (colon == std::string::npos) continue;
    const std::string scheme = ascii_lower(std::string_view(proxy).substr(0, colon));
    // Ends the search even if proxies follow, since the list is in order of preference.
    if (scheme == "direct") return {};
    const auto known = std::ranges::find(SCHEMES, scheme, [](const auto& s) { return s.first; });
    // A size of `colon + 3` means nothing follows "://".
    if (known == SCHEMES.end() || proxy.size() == colon + 3) continue;
    return std::string(known->second) + proxy.substr(colon);
  }
  return {};
}

}  // namespace host
