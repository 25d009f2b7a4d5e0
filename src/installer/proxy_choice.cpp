/*
 * Decides how one request address is reached: through a proxy, directly, or not settled because
 * the desktop's answer came too late. choose_proxy asks the desktop before or after the variables
 * according to its rank, and an unset answer leaves the decision to the variables.
 * ProxyEnvironment::read takes the variables beforehand, so the choice itself works on a fixed
 * snapshot.
 */
#include "installer/proxy_choice.hpp"

#include <optional>
#include <utility>

namespace installer {

DesktopProxy DesktopProxy::after_environment(ProxyLookup lookup) {
  // An empty lookup must not be wrapped: the wrapper would make the result test true and throw
  // when called.
  if (!lookup) return {};
  return {Rank::after_environment, [lookup = std::move(lookup)](const std::string& url, HttpClock::time_point) {
            std::string proxy = lookup(url);
            if (proxy.empty()) return DesktopAnswer{DesktopAnswer::Kind::direct};
            return DesktopAnswer{DesktopAnswer::Kind::proxy, std::move(proxy)};
          }};
}

ProxyEnvironment ProxyEnvironment::read(std::string_view scheme) {
  return {environment_proxy(scheme), environment_names_proxies(), environment_no_proxy()};
}

ProxyChoice choose_proxy(const ParsedUrl& url, const ProxyEnvironment& environment, const DesktopProxy& desktop,
                         HttpClock::time_point until) {
  const bool exempt = no_proxy_matches(environment.no_proxy, url.origin.host);
  const auto ask = [&]() -> std::optional<ProxyChoice> {
    DesktopAnswer answer = desktop.lookup(url.url, until);
    switch (answer.kind) {
      case DesktopAnswer::Kind::unset:
        return std::nullopt;
      case DesktopAnswer::Kind::direct:
        return ProxyChoice{};
      case DesktopAnswer::Kind::proxy:
        return ProxyChoice{std::move(answer.proxy)};
      case DesktopAnswer::Kind::waited_out:
        // The proxy is empty here as for a direct connection; only the flag tells the two apart.
        return ProxyChoice{{}, true};
    }
    return std::nullopt;
  };
  if (desktop && desktop.rank == DesktopProxy::Rank::before_environment) {
    if (exempt) return {};
    if (auto decided = ask()) return *decided;
  }
  ProxyChoice choice{environment.proxy};
  if (choice.proxy.empty() && !environment.names_any && desktop &&
      desktop.rank == DesktopProxy::Rank::after_environment)
    if (auto decided = ask()) choice = std::move(*decided);
  // Applied last, the exemption overrides a variable's proxy and a desktop answer alike, including
  // waited_out.
  if (exempt) return {};
  return choice;
}

}  // namespace installer
