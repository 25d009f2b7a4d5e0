#include "installer/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace installer {
namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr long BUFFER_SIZE = 64L * 1024;

using Clock = std::chrono::steady_clock;

std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

struct UrlHandle {
  CURLU* u = curl_url();
  UrlHandle() = default;
  ~UrlHandle() { curl_url_cleanup(u); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct ParsedUrl {
  std::string url;  // normalised
  Origin origin;
};

// Accepts only absolute http(s) URLs with a host; `base` resolves a relative redirect target.
std::optional<ParsedUrl> parse_url(const std::string& url, const std::string* base = nullptr) {
  UrlHandle h;
  if (!h.u) return std::nullopt;
  if (base && curl_url_set(h.u, CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(h.u, CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  auto scheme = h.part(CURLUPART_SCHEME);
  auto host = h.part(CURLUPART_HOST);
  auto port = h.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto full = h.part(CURLUPART_URL);
  if (!scheme || !host || !port || !full || host->empty()) return std::nullopt;
  // A host name never holds control characters, spaces or escapes; libcurl decodes "%7f" into one
  // when it builds the address, which then no longer reads back as itself.
  if (std::ranges::any_of(*host, [](unsigned char c) { return c <= 0x20 || c >= 0x7f || c == '%'; }))
    return std::nullopt;
  // An address must read back as itself: libcurl normalises some hosts (numeric shorthands such as
  // "0") only on a second reading, and origins are compared by their spelling.
  UrlHandle again;
  if (!again.u || curl_url_set(again.u, CURLUPART_URL, full->c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  if (auto reread = again.part(CURLUPART_URL); !reread || *reread != *full) return std::nullopt;
  std::string s = ascii_lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return ParsedUrl{*full, Origin{s, ascii_lower(*host), *port}};
}

// libcurl reads only lower-case http_proxy (to guard CGI programs); the desktop convention also
// honours HTTP_PROXY, so the choice is made here for every hop.
std::string proxy_for(const std::string& scheme) {
  std::string p;
  if (scheme == "http") {
    p = env_value("http_proxy");
    if (p.empty()) p = env_value("HTTP_PROXY");
  } else if (scheme == "https") {
    p = env_value("https_proxy");
    if (p.empty()) p = env_value("HTTPS_PROXY");
  }
  if (p.empty()) p = env_value("all_proxy");
  if (p.empty()) p = env_value("ALL_PROXY");
  return p;
}

// Any proxy variable set, for any scheme, means the environment decides and the desktop is not asked.
bool environment_names_proxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (!env_value(name).empty()) return true;
  return false;
}

std::string no_proxy() {
  std::string p = env_value("no_proxy");
  if (p.empty()) p = env_value("NO_PROXY");
  return p;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Hop {
  CURL* curl = nullptr;
  const BodyHandler* handler = nullptr;
  std::string location;
  bool redirect = false;
  bool final_seen = false;
  bool stopped_by_us = false;
  std::optional<Error> handler_error;
  HttpResponse response;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    hop->location.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return n;  // an interim 1xx answer; the real one follows
    if (is_redirect(status) && !hop->location.empty()) {
      hop->redirect = true;
      hop->stopped_by_us = true;
      return 0;  // the redirect's own body is of no use
    }
    hop->final_seen = true;
    hop->response.status = status;
    curl_off_t length = -1;
    curl_easy_getinfo(hop->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    hop->response.content_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    auto wanted = hop->handler->on_response ? hop->handler->on_response(hop->response) : Result<bool>(false);
    if (!wanted) {
      hop->handler_error = std::move(wanted.error());
      return 0;
    }
    if (!*wanted) {
      hop->stopped_by_us = true;
      return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && iequals(line.substr(0, colon), "location")) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    hop->location = std::string(value);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t n = size * count;
  if (!hop->final_seen || !hop->handler->on_chunk) return 0;
  auto done = hop->handler->on_chunk(std::string_view(data, n));
  if (!done) {
    hop->handler_error = std::move(done.error());
    return 0;
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::unexpected<HttpFailure> failure(FailureStage stage, std::string message) {
  return std::unexpected(HttpFailure{stage, Error(std::move(message))});
}

}  // namespace

bool is_header_safe(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<std::string> resolve_redirect(const std::string& current, const std::string& location) {
  auto next = parse_url(location, &current);
  if (!next) return std::nullopt;
  return next->url;
}

std::string status_error_text(long status, const std::string& url) {
  return "服务器返回 HTTP " + std::to_string(status) + "（" + url + "）";
}

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return fail(curl_easy_strerror(init_result));
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) return fail("libcurl could not create a transfer handle");
  return HttpClient(std::move(config));
}

std::expected<HttpResponse, HttpFailure> HttpClient::get(const HttpRequest& request, const BodyHandler& handler) const {
  for (const auto& [name, value] : request.headers) {
    if (!is_header_safe(name) || !is_header_safe(value))
      return failure(FailureStage::send, "请求头包含控制字符，未发送请求");
  }
  auto first = parse_url(request.url);
  if (!first) return failure(FailureStage::send, "无效的请求地址：" + request.url);

  const auto limit = request.timeout.value_or(config_.total_timeout);
  const auto deadline = Clock::now() + limit;
  const std::string noproxy = no_proxy();
  ParsedUrl current = *first;

  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
      return failure(FailureStage::send, "请求超时（" + std::to_string(limit.count()) + " ms）：" + current.url);

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return failure(FailureStage::send, "libcurl could not create a transfer handle");
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
      // Credentials stay with the origin the caller named.
      if (iequals(name, "authorization") && !(current.origin == first->origin)) continue;
      std::string line = name + ": " + value;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (!next) return failure(FailureStage::send, "out of memory");
      (void)headers.release();  // the old head lives on inside `next`
      headers.reset(next);
    }

    Hop hop;
    hop.curl = curl.get();
    hop.handler = &handler;
    hop.response.url = current.url;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string proxy = proxy_for(current.origin.scheme);
    if (proxy.empty() && config_.desktop_proxy && !environment_names_proxies())
      proxy = config_.desktop_proxy(current.url);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, current.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (config_.connect_timeout)
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout->count()));
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    if (!noproxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, noproxy.c_str());
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, BUFFER_SIZE);

    const CURLcode rc = curl_easy_perform(c);
    if (hop.handler_error) return std::unexpected(HttpFailure{FailureStage::body, std::move(*hop.handler_error)});
    if (rc != CURLE_OK && !hop.stopped_by_us) {
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return failure(hop.final_seen ? FailureStage::body : FailureStage::send, text);
    }
    if (!hop.redirect) {
      hop.response.url = current.url;
      return hop.response;
    }
    if (redirects == MAX_REDIRECTS) return failure(FailureStage::send, "重定向次数过多（超过 10 次）：" + request.url);
    auto next = parse_url(hop.location, &current.url);
    if (!next) return failure(FailureStage::send, "无效的重定向地址：" + hop.location);
    current = *next;
  }
}

std::expected<HttpResponse, HttpFailure> HttpClient::get_status(const HttpRequest& request) const {
  BodyHandler skip{[](const HttpResponse&) -> Result<bool> { return false; }, nullptr};
  return get(request, skip);
}

std::string body_too_long_text(std::uint64_t max_bytes) {
  return "响应内容超过 " + std::to_string(max_bytes) + " 字节上限";
}

std::expected<std::string, HttpFailure> HttpClient::get_text(const HttpRequest& request,
                                                             std::optional<std::uint64_t> max_bytes) const {
  std::string body;
  bool refused = false;
  BodyHandler collect{[&](const HttpResponse& r) -> Result<bool> {
                        if (r.status >= 400 && r.status <= 599) {
                          refused = true;
                          return fail(status_error_text(r.status, r.url.empty() ? request.url : r.url));
                        }
                        if (max_bytes && r.content_length > *max_bytes) return fail(body_too_long_text(*max_bytes));
                        return true;
                      },
                      [&](std::string_view chunk) -> Result<void> {
                        if (max_bytes && body.size() + chunk.size() > *max_bytes)
                          return fail(body_too_long_text(*max_bytes));
                        body.append(chunk);
                        return {};
                      }};
  auto response = get(request, collect);
  if (!response) {
    if (refused) response.error().stage = FailureStage::send;
    return std::unexpected(std::move(response.error()));
  }
  return body;
}

}  // namespace installer
