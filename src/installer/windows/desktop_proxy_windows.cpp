#include "installer/windows/desktop_proxy.hpp"

#include <windows.h>
#include <winhttp.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "installer/windows/wide.hpp"
#include "installer/windows/winhttp_handle.hpp"
#include "installer/windows_proxy_settings.hpp"

namespace installer::windows {
namespace {

// Strings that WinHTTP hands out and the caller frees with GlobalFree.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR p) : p_(p) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (p_) ::GlobalFree(p_);
  }
  std::string text() const { return p_ ? narrow(p_) : std::string(); }

 private:
  LPWSTR p_;
};

// A proxy list and its bypass list, in WinHTTP's syntax; an empty list: direct.
struct Named {
  std::string proxy;
  std::string bypass;
};

using Discovery = std::shared_future<std::optional<Named>>;  // nothing: discovery gave no answer
struct Discovered {
  std::mutex mutex;
  std::map<std::string, Discovery> answers;
};

std::optional<Named> ask_winhttp(const std::wstring& address, bool auto_detect, const std::wstring& script) {
  Internet lookup(
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!lookup || !::WinHttpGetProxyForUrl(lookup.get(), address.c_str(), &options, &info)) return std::nullopt;
  const GlobalText name(info.lpszProxy), bypass(info.lpszProxyBypass);
  // A script's DIRECT is an answer too: the manual proxy and the variables do not overrule it.
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) return Named{name.text(), bypass.text()};
  return Named{};
}

// Discovery's answer for `url`: a proxy list, direct (an empty list, final), or nothing when there
// is none to be had; the outer nothing when `until` passed first.
std::optional<std::optional<Named>> discover(Discovered& cache, const ParsedUrl& url, bool auto_detect,
                                             const std::wstring& script, HttpClock::time_point until) {
  const std::string key = url.origin.scheme + "://" + url.origin.host;
  Discovery answer;
  {
    std::lock_guard lock(cache.mutex);
    auto known = cache.answers.find(key);
    if (known == cache.answers.end()) {
      std::packaged_task<std::optional<Named>()> task(
          [address = widen(url.url), auto_detect, script] { return ask_winhttp(address, auto_detect, script); });
      known = cache.answers.emplace(key, task.get_future().share()).first;
      // The hop may give up waiting; the answer still lands in the cache for the next one.
      std::thread(std::move(task)).detach();
    }
    answer = known->second;
  }
  if (answer.wait_until(until) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// A named proxy list for `url`, after its bypass list.
DesktopAnswer named(const Named& settings, const ParsedUrl& url) {
  if (windows_bypass_matches(settings.bypass, url)) return {DesktopAnswer::Kind::direct};
  std::string proxy = windows_proxy_for(settings.proxy, url.origin.scheme);
  if (proxy.empty()) return {DesktopAnswer::Kind::direct};
  return {DesktopAnswer::Kind::proxy, std::move(proxy)};
}

DesktopAnswer system_answer(Discovered& cache, const std::string& address, HttpClock::time_point until) {
  const auto url = parse_url(address);
  if (!url) return {};
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  const GlobalText script(ie.lpszAutoConfigUrl), manual(ie.lpszProxy), bypass(ie.lpszProxyBypass);
  const std::string script_url = script.text();
  if (ie.fAutoDetect || !script_url.empty()) {
    const auto found = discover(cache, *url, ie.fAutoDetect != FALSE, widen(script_url), until);
    if (!found) return {DesktopAnswer::Kind::waited_out};
    if (*found) return (*found)->proxy.empty() ? DesktopAnswer{DesktopAnswer::Kind::direct} : named(**found, *url);
  }
  const std::string manual_list = manual.text();
  if (!manual_list.empty()) return named(Named{manual_list, bypass.text()}, *url);
  return {};
}

}  // namespace

DesktopProxy system_desktop_proxy() {
  auto cache = std::make_shared<Discovered>();
  return {DesktopProxy::Rank::before_environment,
          [cache](const std::string& url, HttpClock::time_point until) { return system_answer(*cache, url, until); }};
}

}  // namespace installer::windows
