// The WinHTTP transport of the Windows build: TLS is the system's (Schannel) with the system's
// trusted certificates. WinHTTP's own redirects are off (the policy follows them), and it runs
// asynchronously so that every wait is ours: the policy decides how long each one may last, and no
// WinHTTP time-out ever cancels a transfer that is still moving.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "common/text.hpp"
#include "common/unique_handle.hpp"
#include "installer/http_client.hpp"
#include "installer/http_transport.hpp"
#include "installer/windows/desktop_proxy.hpp"
#include "installer/windows/wide.hpp"
#include "installer/windows/winhttp_handle.hpp"

namespace installer {
namespace {

using windows::Internet;

// WinHTTP's codes are described by winhttp.dll, not by the system's message table.
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    return windows::error_text(code, ::GetModuleHandleW(L"winhttp.dll"));
  return windows::error_text(code);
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

// A proxy address for messages: its credentials are never shown.
std::string shown_proxy(std::string_view proxy) {
  const auto scheme = proxy.find("://");
  const std::string_view rest = scheme == std::string_view::npos ? proxy : proxy.substr(scheme + 3);
  const auto at = rest.substr(0, rest.find('/')).rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  return std::string(proxy.substr(0, scheme == std::string_view::npos ? 0 : scheme + 3)) +
         std::string(rest.substr(at + 1));
}

// The hop's proxy in WinHTTP's form ("host:port"), or empty for a direct connection. WinHTTP speaks
// to plain HTTP proxies only, and this client sends no proxy credentials.
Result<std::wstring> winhttp_proxy(const std::string& chosen) {
  if (chosen.empty()) return std::wstring();
  const std::string lower = ascii_lower(chosen);
  if (lower.find("://") != std::string::npos && !lower.starts_with("http://"))
    return fail(unsupported_proxy_text(shown_proxy(chosen)));
  std::string server = lower.starts_with("http://") ? chosen.substr(7) : chosen;
  server = server.substr(0, server.find('/'));
  if (server.find('@') != std::string::npos) return fail(proxy_credentials_text(shown_proxy(chosen)));
  return windows::widen(server);
}

bool set_dword(HINTERNET h, DWORD option, DWORD value) { return ::WinHttpSetOption(h, option, &value, sizeof value); }

// What WinHTTP's callback reports for one request. It lives on the heap: the callback may still run
// until WinHTTP says the handle is closing.
struct Pending {
  UniqueHandle done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle sent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the request is out: connected
  UniqueHandle closing{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD completed = 0;  // the last completion's status
  DWORD bytes = 0;
  DWORD error = 0;
  std::string buffer;  // what a read fills, here so that it lives as long as a read may be under way
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (!p) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ::SetEvent(p->closing.get());
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      // Some WinHTTPs complete the send only once the answer begins; this comes as soon as it is out.
      ::SetEvent(p->sent.get());
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      p->bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  p->completed = status;
  ::SetEvent(p->done.get());
}

// The request handle with its callback state. Closing it cancels what is under way; the state is
// freed once WinHTTP is done with it, or left to WinHTTP when it does not say so at once (Wine ends
// a cancelled read only when its connection does).
class AsyncRequest {
 public:
  AsyncRequest(HINTERNET request, Pending* pending) : request_(request), pending_(pending) {}
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest() {
    ::WinHttpCloseHandle(request_);
    if (::WaitForSingleObject(pending_->closing.get(), 200) == WAIT_OBJECT_0) delete pending_;
  }
  HINTERNET get() const { return request_; }
  Pending& pending() const { return *pending_; }

 private:
  HINTERNET request_;
  Pending* pending_;
};

// Waits for the completion of the operation just started, for as long as the policy allows; tells
// the policy when the request has gone out.
bool completed(const Pending& p, HopWatch& watch, bool& connected) {
  while (true) {
    const auto now = HttpClock::now();
    const auto until = watch.wait_until();
    if (now >= until) return false;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const HANDLE events[] = {p.done.get(), p.sent.get()};
    const DWORD woke = ::WaitForMultipleObjects(connected ? 1 : 2, events, FALSE,
                                                static_cast<DWORD>(std::min<std::int64_t>(ms, 1000)));
    if (woke == WAIT_OBJECT_0) return true;
    if (woke == WAIT_OBJECT_0 + 1 && !connected) {
      connected = true;
      watch.connected();
    }
  }
}

HopHead read_head(HINTERNET request) {
  HopHead out;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    out.status = static_cast<long>(status);
  out.content_length = declared_length(request);
  if (auto location = query_text(request, WINHTTP_QUERY_LOCATION)) out.location = windows::narrow(*location);
  if (auto range = query_text(request, WINHTTP_QUERY_CONTENT_RANGE)) out.content_range = windows::narrow(*range);
  if (auto raw = query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF)) out.header_bytes = raw->size();
  return out;
}

// WinHTTP's own limits only back ours up: a day each.
constexpr int BACKSTOP_MS = 86'400'000;

// A session, set up for this client's requests, that goes through `proxy` ("host:port", or empty
// for direct).
Result<Internet> open_session(const std::wstring& proxy) {
  const auto last_error = [] { return fail(winhttp_error_text(::GetLastError())); };
  // No agent name: only the caller's headers are sent.
  Internet session(proxy.empty() ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                                 : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) return last_error();
  if (!::WinHttpSetTimeouts(session.get(), 0, BACKSTOP_MS, BACKSTOP_MS, BACKSTOP_MS)) return last_error();
  // TLS 1.2 and later, asked for: Windows 7's WinHTTP offers only TLS 1.0 and 1.1 by default, which
  // GitHub refuses. A system that does not know TLS 1.3 refuses that flag and gets TLS 1.2 alone; one
  // that refuses both keeps its own choice.
  constexpr DWORD TLS1_2 = 0x00000800;  // WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2
  constexpr DWORD TLS1_3 = 0x00002000;  // WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  if (!set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, TLS1_2 | TLS1_3))
    set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, TLS1_2);
  // Every lane of a download may go to one host at once; none waits for another's connection.
  set_dword(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, 32);
  return session;
}

}  // namespace

// A session per proxy (a request's WINHTTP_OPTION_PROXY is not honoured everywhere, so the proxy is
// the session's own) and a connect handle per host under it, kept for the client's life: WinHTTP
// keeps the session's idle connections open for the next request to that host and resumes TLS
// sessions through Schannel's cache. A request closed before its answer was read whole takes its
// connection with it.
struct HttpConnections {
  Result<HINTERNET> connection(const std::wstring& proxy, const std::wstring& host, INTERNET_PORT port) {
    std::lock_guard lock(mutex);
    const std::wstring& route = proxy;
    auto session = sessions.find(route);
    if (session == sessions.end()) {
      session = sessions.emplace(route, TRY(open_session(proxy))).first;
    }
    const auto key = std::make_tuple(route, host, port);
    auto known = connects.find(key);
    if (known == connects.end()) {
      Internet connect(::WinHttpConnect(session->second.get(), host.c_str(), port, 0));
      if (!connect) return fail(winhttp_error_text(::GetLastError()));
      known = connects.emplace(key, std::move(connect)).first;
    }
    return known->second.get();
  }

  ~HttpConnections() {
    connects.clear();  // before the sessions they belong to
    sessions.clear();
  }

  std::mutex mutex;
  std::map<std::wstring, Internet> sessions;
  std::map<std::tuple<std::wstring, std::wstring, INTERNET_PORT>, Internet> connects;
};

std::shared_ptr<HttpConnections> new_connections() { return std::make_shared<HttpConnections>(); }

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  Internet probe(
      ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!probe) return fail(winhttp_error_text(::GetLastError()));
  // The system's Internet settings, unless the caller named the desktop's; each client discovers anew.
  if (!config.desktop_proxy) config.desktop_proxy = windows::system_desktop_proxy();
  return HttpClient(std::move(config), new_connections());
}

HopEnd run_hop(const HopSend& send, HopWatch& watch) {
  const auto last_error = [] { return HopEnd{HopEnd::Kind::failed, winhttp_error_text(::GetLastError())}; };
  const auto proxy = winhttp_proxy(send.proxy);
  if (!proxy) return {HopEnd::Kind::failed, proxy.error().message};
  std::string host = send.url.origin.host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  auto connection = send.connections.connection(*proxy, windows::widen(host), send.url.origin.port);
  if (!connection) return {HopEnd::Kind::failed, connection.error().message};
  const bool https = send.url.origin.scheme == "https";
  HINTERNET opened =
      ::WinHttpOpenRequest(*connection, L"GET", windows::widen(send.url.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
  if (!opened) return last_error();
  auto* state = new Pending;
  AsyncRequest req(opened, state);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
  if (!::WinHttpSetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      ::WinHttpSetStatusCallback(
          req.get(), &on_status,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
          0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !set_dword(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES) ||
      !set_dword(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, BACKSTOP_MS))
    return last_error();

  std::string lines;
  for (const auto& [name, value] : send.headers) lines += name + ": " + value + "\r\n";
  if (!lines.empty()) {
    const std::wstring wide = windows::widen(lines);
    if (!::WinHttpAddRequestHeaders(req.get(), wide.c_str(), static_cast<DWORD>(wide.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return last_error();
  }

  Pending& p = req.pending();
  bool connected = false;
  // Each step starts one operation and waits for its completion; an error ends the hop.
  const auto step = [&](BOOL started, DWORD expected) -> std::optional<HopEnd> {
    if (!started) return last_error();
    if (!completed(p, watch, connected)) return HopEnd{HopEnd::Kind::waited_out};
    if (p.completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
      if (p.error == ERROR_WINHTTP_TIMEOUT) return HopEnd{HopEnd::Kind::waited_out};
      return HopEnd{HopEnd::Kind::failed, winhttp_error_text(p.error)};
    }
    if (p.completed != expected) return HopEnd{HopEnd::Kind::failed, "WinHTTP: unexpected completion"};
    return std::nullopt;
  };

  if (auto end = step(
          ::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, context),
          WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE))
    return *end;
  if (!connected) {
    connected = true;
    watch.connected();
  }
  if (auto end = step(::WinHttpReceiveResponse(req.get(), nullptr), WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE))
    return *end;
  if (!watch.head(read_head(req.get()))) return {};

  // Each read asks for exactly what is waiting: a larger one would wait until its buffer is full.
  std::string& buffer = p.buffer;
  while (true) {
    if (auto end = step(::WinHttpQueryDataAvailable(req.get(), nullptr), WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE))
      return *end;
    if (p.bytes == 0) return {};
    buffer.resize(std::min<std::size_t>(p.bytes, BODY_CHUNK_BYTES));
    if (auto end = step(::WinHttpReadData(req.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr),
                        WINHTTP_CALLBACK_STATUS_READ_COMPLETE))
      return *end;
    if (p.bytes == 0) return {};
    if (!watch.data(std::string_view(buffer.data(), p.bytes))) return {};
  }
}

}  // namespace installer
