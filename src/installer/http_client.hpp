#pragma once
// A small blocking HTTP client: GET only, redirects followed by us (at most 10) so that credentials
// never leave the requested origin, and bodies streamed to the caller chunk by chunk or not read at
// all. Safe to use from several threads at once. Its request policy (limits, redirects, proxies,
// body bounds) is written once (http_client_common.cpp, http_rules.hpp) over a small transport per
// library (http_transport.hpp), chosen by the build: libcurl (http_client.cpp; proxies from the
// environment, upper-case HTTP_PROXY included, or else from the desktop) or WinHTTP
// (windows/http_client_windows.cpp; the system's proxy settings first). NO_PROXY applies to all.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "installer/http_rules.hpp"

namespace installer {

// The proxy the desktop's settings name for one request address: a proxy URL that libcurl speaks
// ("http://host:port", "socks5h://host:port", ...) or empty for a direct connection.
using ProxyLookup = std::function<std::string(const std::string& url)>;

struct HttpClientConfig {
  // Limit on establishing each connection; nullopt leaves only the total limit.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit on a whole request, redirects and the body included.
  std::chrono::milliseconds total_timeout{600'000};
  // Asked for every hop when no proxy variable is set in the environment; NO_PROXY still applies
  // to what it answers. Empty: direct connections.
  ProxyLookup desktop_proxy = nullptr;
};

// The low-speed rule, over the whole wait once connected (the response's head included): a transfer
// that falls a whole window's worth of bytes behind `bytes_per_second` fails, at stage send before
// its head and at stage body after it. One that stops gives up `window` after its last byte; one
// that keeps moving at or above the floor is never given up.
struct LowSpeedLimit {
  std::uint64_t bytes_per_second = 0;
  std::chrono::seconds window{0};
};

struct HttpResponse {
  long status = 0;
  std::uint64_t content_length = 0;  // 0 when the response declares none
  std::string url;                   // the final address, after redirects
  std::string content_range = {};    // the Content-Range header's value, empty when absent
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  // Extra headers. An "Authorization" header goes only to the origin of `url`.
  HttpHeaders headers;
  // Replaces the client's total limit for this request (the connect limit still applies).
  std::optional<std::chrono::milliseconds> timeout;
  // Gives up a transfer that has gone (nearly) silent long before the total limit would.
  std::optional<LowSpeedLimit> low_speed = std::nullopt;
  // When it turns true, the request gives up at the transport's next wait poll (within about a
  // second), also while it waits for a lookup, a connection or a silent server. Owned by the caller,
  // and alive until the request has returned.
  const std::atomic<bool>* cancel = nullptr;
};

// Where a request failed: before a response arrived (or its status was refused), or while its
// body was being read or handled.
enum class FailureStage { send, body };

struct HttpFailure {
  FailureStage stage;
  Error error;
};

// Receives the final response. on_response decides whether the body is wanted at all (false: the
// transfer stops after the headers); an error from either callback, or an exception thrown by one,
// ends the request with that error at stage body.
struct BodyHandler {
  std::function<Result<bool>(const HttpResponse&)> on_response;
  std::function<Result<void>(std::string_view chunk)> on_chunk;
};

struct HttpConnections;

// Copies share their connections (see http_transport.hpp).
class HttpClient {
 public:
  static Result<HttpClient> create(HttpClientConfig config);

  // Sends a GET and returns the final status without downloading the body.
  std::expected<HttpResponse, HttpFailure> get_status(const HttpRequest& request) const;
  // Sends a GET; a status from 400 to 599 fails at stage send; the body is read whole, and a body
  // longer than `max_bytes` fails at stage body as soon as the excess arrives.
  std::expected<std::string, HttpFailure> get_text(const HttpRequest& request,
                                                   std::optional<std::uint64_t> max_bytes = std::nullopt) const;
  // Sends a GET and hands the final response and its body to `handler`.
  std::expected<HttpResponse, HttpFailure> get(const HttpRequest& request, const BodyHandler& handler) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  HttpClient(HttpClientConfig config, std::shared_ptr<HttpConnections> connections)
      : config_(std::move(config)), connections_(std::move(connections)) {}
  HttpClientConfig config_;
  std::shared_ptr<HttpConnections> connections_;
};

}  // namespace installer
