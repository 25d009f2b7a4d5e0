#include "installer/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace installer {
namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

struct Hop {
  CURL* curl = nullptr;
  const BodyHandler* handler = nullptr;
  std::string location;
  std::string content_range;
  bool redirect = false;
  bool final_seen = false;
  bool stopped_by_us = false;
  std::optional<Error> handler_error;
  std::exception_ptr thrown;  // from a handler or from our own code inside a libcurl callback
  HttpResponse response;
};

std::string_view trimmed(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

size_t header_line(Hop* hop, std::string_view line) {
  const size_t n = line.size();
  if (line.starts_with("HTTP/")) {
    hop->location.clear();
    hop->content_range.clear();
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
    hop->response.content_range = hop->content_range;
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
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  if (iequals(name, "location")) hop->location = std::string(trimmed(line.substr(colon + 1)));
  if (iequals(name, "content-range")) hop->content_range = std::string(trimmed(line.substr(colon + 1)));
  return n;
}

size_t body_chunk(Hop* hop, std::string_view chunk) {
  if (!hop->final_seen || !hop->handler->on_chunk) return 0;
  auto done = hop->handler->on_chunk(chunk);
  if (!done) {
    hop->handler_error = std::move(done.error());
    return 0;
  }
  return chunk.size();
}

// libcurl's frames are C: nothing may unwind through them. Whatever a callback throws is kept and
// ends the transfer (a return value other than the size given aborts it).
template <class F>
size_t guarded(Hop* hop, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    hop->thrown = std::current_exception();
    return 0;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  return guarded(hop, [&] { return header_line(hop, std::string_view(data, size * count)); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  return guarded(hop, [&] { return body_chunk(hop, std::string_view(data, size * count)); });
}

std::string thrown_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return std::string("处理响应时出错：") + e.what();
  } catch (...) {
  }
  return "处理响应时出错";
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
    if (!is_header_safe(name) || !is_header_safe(value)) return failure(FailureStage::send, unsafe_header_text());
  }
  auto first = parse_url(request.url);
  if (!first) return failure(FailureStage::send, bad_url_text(request.url));

  const auto limit = request.timeout.value_or(config_.total_timeout);
  const auto deadline = Clock::now() + limit;
  const std::string noproxy = environment_no_proxy();
  ParsedUrl current = *first;

  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return failure(FailureStage::send, timeout_text(limit, current.url));

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return failure(FailureStage::send, "libcurl could not create a transfer handle");
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
      // Credentials stay with the origin the caller named.
      if (!header_may_go(name, first->origin, current.origin)) continue;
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
    std::string proxy = environment_proxy(current.origin.scheme);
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
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(BODY_CHUNK_BYTES));
    const bool low_speed =
        request.low_speed && request.low_speed->bytes_per_second > 0 && request.low_speed->window.count() > 0;
    if (low_speed) {
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed->bytes_per_second));
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->window.count()));
    }

    const CURLcode rc = curl_easy_perform(c);
    const FailureStage stage = hop.final_seen ? FailureStage::body : FailureStage::send;
    if (hop.thrown) return failure(stage, thrown_text(hop.thrown));
    if (hop.handler_error) return std::unexpected(HttpFailure{FailureStage::body, std::move(*hop.handler_error)});
    if (rc != CURLE_OK && !hop.stopped_by_us) {
      // libcurl reports the low-speed limit like the other limits; it is the one that can end a
      // connected transfer before the deadline.
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (rc == CURLE_OPERATION_TIMEDOUT && low_speed && pretransfer > 0 && Clock::now() < deadline)
        return failure(stage, low_speed_error_text(request.low_speed->window));
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return failure(stage, text);
    }
    if (!hop.redirect) {
      hop.response.url = current.url;
      return hop.response;
    }
    if (redirects == MAX_REDIRECTS) return failure(FailureStage::send, too_many_redirects_text(request.url));
    auto next = parse_url(hop.location, current);
    if (!next) return failure(FailureStage::send, bad_redirect_text(hop.location));
    current = *next;
  }
}

}  // namespace installer
