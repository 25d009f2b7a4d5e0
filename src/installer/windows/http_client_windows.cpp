// The HTTP client of the Windows build, over WinHTTP: TLS is the system's (Schannel) with the
// system's trusted certificates. WinHTTP's own redirects are off, since it would carry credentials
// to another host; redirects are followed here by the shared rules.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <utility>

#include "common/text.hpp"
#include "installer/http_client.hpp"
#include "installer/windows/wide.hpp"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

// One WinHTTP handle (session, connection or request), closed once.
class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  Internet(Internet&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Strings that WinHTTP hands out and the caller frees with GlobalFree.
class GlobalText {
 public:
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (p_) ::GlobalFree(p_);
  }
  LPWSTR* out() { return &p_; }
  LPWSTR get() const { return p_; }
  bool empty() const { return !p_ || !*p_; }

 private:
  LPWSTR p_ = nullptr;
};

// WinHTTP's codes are described by winhttp.dll, not by the system's message table.
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    return windows::error_text(code, ::GetModuleHandleW(L"winhttp.dll"));
  return windows::error_text(code);
}

std::unexpected<HttpFailure> failure(FailureStage stage, std::string message) {
  return std::unexpected(HttpFailure{stage, Error(std::move(message))});
}

DWORD clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, 0x7fffffff));
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::uint64_t declared_length(HINTERNET request) {
  auto text = query_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty() || text->size() > 19) return 0;
  std::uint64_t n = 0;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return n;
}

// The proxy for one address, in WinHTTP's form ("host:port", or empty for a direct connection). The
// system's settings come first, as Windows programs take them: automatic detection or a PAC script
// through WinHTTP's automatic proxy, else the manual proxy with its bypass list. Where the system
// names none, the proxy variables the Linux build honours, NO_PROXY included, and then the host's
// own lookup.
struct Proxy {
  std::wstring name;
  std::wstring bypass;
};

Result<Proxy> proxy_for(HINTERNET session, const ParsedUrl& url, const HttpClientConfig& config) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  const bool have_ie = ::WinHttpGetIEProxyConfigForCurrentUser(&ie);
  GlobalText auto_url, manual, bypass;
  *auto_url.out() = have_ie ? ie.lpszAutoConfigUrl : nullptr;
  *manual.out() = have_ie ? ie.lpszProxy : nullptr;
  *bypass.out() = have_ie ? ie.lpszProxyBypass : nullptr;
  if (have_ie && (ie.fAutoDetect || !auto_url.empty())) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (ie.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!auto_url.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = auto_url.get();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring address = windows::widen(url.url);
    if (::WinHttpGetProxyForUrl(session, address.c_str(), &options, &info)) {
      GlobalText name, list;
      *name.out() = info.lpszProxy;
      *list.out() = info.lpszProxyBypass;
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !name.empty())
        return Proxy{name.get(), list.empty() ? L"" : list.get()};
    }
  }
  if (!manual.empty()) return Proxy{manual.get(), bypass.empty() ? L"" : bypass.get()};

  std::string chosen = environment_proxy(url.origin.scheme);
  if (chosen.empty() && config.desktop_proxy && !environment_names_proxies()) chosen = config.desktop_proxy(url.url);
  if (chosen.empty() || no_proxy_matches(environment_no_proxy(), url.origin.host)) return Proxy{};
  // WinHTTP speaks to plain HTTP proxies only.
  const std::string lower = ascii_lower(chosen);
  if (lower.find("://") != std::string::npos && !lower.starts_with("http://"))
    return fail("不支持代理 " + chosen + "（Windows 版只能使用 HTTP 代理）");
  std::string server = lower.starts_with("http://") ? chosen.substr(7) : chosen;
  server = server.substr(0, server.find('/'));
  return Proxy{windows::widen(server), L""};
}

bool set_dword(HINTERNET h, DWORD option, DWORD value) { return ::WinHttpSetOption(h, option, &value, sizeof value); }

}  // namespace

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  Internet probe(
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!probe) return fail(winhttp_error_text(::GetLastError()));
  return HttpClient(std::move(config));
}

std::expected<HttpResponse, HttpFailure> HttpClient::get(const HttpRequest& request, const BodyHandler& handler) const {
  for (const auto& [name, value] : request.headers) {
    if (!is_header_safe(name) || !is_header_safe(value)) return failure(FailureStage::send, unsafe_header_text());
  }
  auto first = parse_url(request.url);
  if (!first) return failure(FailureStage::send, bad_url_text(request.url));

  const auto limit = request.timeout.value_or(config_.total_timeout);
  const auto deadline = Clock::now() + limit;
  ParsedUrl current = *first;
  const auto last_error = [](FailureStage stage) { return failure(stage, winhttp_error_text(::GetLastError())); };

  // Asks the system's automatic proxy (WPAD, PAC) about each hop.
  Internet lookup(
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!lookup) return last_error(FailureStage::send);

  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return failure(FailureStage::send, timeout_text(limit, current.url));
    const auto timed_out = [&](FailureStage stage) {
      if (::GetLastError() == ERROR_WINHTTP_TIMEOUT) return failure(stage, timeout_text(limit, current.url));
      return last_error(stage);
    };

    // The proxy is the session's own (a request's WINHTTP_OPTION_PROXY is not honoured everywhere),
    // so each hop has a session of its own. No agent name: like the libcurl client, only the
    // caller's headers are sent.
    auto proxy = proxy_for(lookup.get(), current, config_);
    if (!proxy) return std::unexpected(HttpFailure{FailureStage::send, std::move(proxy.error())});
    Internet session(
        proxy->name.empty()
            ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
            : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->name.c_str(),
                            proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str(), 0));
    if (!session) return last_error(FailureStage::send);
    const DWORD whole = clamp_ms(remaining);
    const DWORD connect = clamp_ms(std::min(config_.connect_timeout.value_or(remaining), remaining));
    if (!::WinHttpSetTimeouts(session.get(), static_cast<int>(whole), static_cast<int>(connect),
                              static_cast<int>(whole), static_cast<int>(whole)))
      return last_error(FailureStage::send);

    std::string host = current.origin.host;
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    Internet connection(::WinHttpConnect(session.get(), windows::widen(host).c_str(), current.origin.port, 0));
    if (!connection) return last_error(FailureStage::send);
    const bool https = current.origin.scheme == "https";
    Internet req(::WinHttpOpenRequest(connection.get(), L"GET", windows::widen(current.target).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      https ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return last_error(FailureStage::send);
    if (!set_dword(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES) ||
        !set_dword(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, whole))
      return last_error(FailureStage::send);

    std::string lines;
    for (const auto& [name, value] : request.headers)
      if (header_may_go(name, first->origin, current.origin)) lines += name + ": " + value + "\r\n";
    if (!lines.empty()) {
      const std::wstring wide = windows::widen(lines);
      if (!::WinHttpAddRequestHeaders(req.get(), wide.c_str(), static_cast<DWORD>(wide.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return last_error(FailureStage::send);
    }

    if (!::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(req.get(), nullptr))
      return timed_out(FailureStage::send);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return last_error(FailureStage::send);

    const long code = static_cast<long>(status);
    if (is_redirect(code)) {
      auto location = query_text(req.get(), WINHTTP_QUERY_LOCATION);
      if (location && !location->empty()) {
        if (redirects == MAX_REDIRECTS) return failure(FailureStage::send, too_many_redirects_text(request.url));
        const std::string target = windows::narrow(*location);
        auto next = parse_url(target, current);
        if (!next) return failure(FailureStage::send, bad_redirect_text(target));
        current = std::move(*next);
        continue;
      }
    }

    HttpResponse response;
    response.status = code;
    response.content_length = declared_length(req.get());
    response.url = current.url;
    if (auto range = query_text(req.get(), WINHTTP_QUERY_CONTENT_RANGE))
      response.content_range = windows::narrow(*range);
    auto wanted = handler.on_response ? handler.on_response(response) : Result<bool>(false);
    if (!wanted) return std::unexpected(HttpFailure{FailureStage::body, std::move(wanted.error())});
    if (!*wanted) return response;

    // The body: each read asks for exactly what is waiting (a larger read would block until its
    // buffer is full), and no wait lasts past the request's limit or the end of a low-speed window.
    const auto low = request.low_speed;
    const bool watch_speed = low && low->window.count() > 0;
    auto window_start = Clock::now();
    std::uint64_t window_bytes = 0;
    std::uint64_t received = 0;
    std::string buffer;
    while (true) {
      const auto now = Clock::now();
      if (watch_speed && now - window_start >= low->window) {
        if (window_bytes < low->bytes_per_second * static_cast<std::uint64_t>(low->window.count()))
          return failure(FailureStage::body, low_speed_error_text(low->window));
        window_start = now;
        window_bytes = 0;
      }
      auto until = deadline;
      if (watch_speed) until = std::min(until, window_start + low->window);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      if (now >= deadline) return failure(FailureStage::body, timeout_text(limit, current.url));
      if (!set_dword(req.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, clamp_ms(wait))) return last_error(FailureStage::body);
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(req.get(), &available)) {
        // A wait cut short by the low-speed window is judged at the top of the loop.
        if (::GetLastError() == ERROR_WINHTTP_TIMEOUT && watch_speed && Clock::now() < deadline) continue;
        return timed_out(FailureStage::body);
      }
      if (available == 0) break;
      buffer.resize(std::min<std::size_t>(available, BODY_CHUNK_BYTES));
      DWORD read = 0;
      if (!::WinHttpReadData(req.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
        return timed_out(FailureStage::body);
      if (read == 0) break;
      received += read;
      window_bytes += read;
      auto done = handler.on_chunk ? handler.on_chunk(std::string_view(buffer.data(), read))
                                   : Result<void>(fail("no body handler"));
      if (!done) return std::unexpected(HttpFailure{FailureStage::body, std::move(done.error())});
    }
    if (response.content_length != 0 && received < response.content_length)
      return failure(FailureStage::body, body_cut_short_text(received, response.content_length));
    return response;
  }
}

}  // namespace installer
