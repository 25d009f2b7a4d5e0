// The libcurl transport: one easy handle per hop over the client's share object (connections, TLS
// sessions and name lookups kept between hops and threads), libcurl's own redirects and proxy
// variables off (the policy chooses both), the policy asked through libcurl's callbacks whether to
// go on.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "common/text.hpp"
#include "installer/http_client.hpp"
#include "installer/http_transport.hpp"

namespace installer {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string_view trimmed(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

// What libcurl's callbacks share during one hop. They are C frames: nothing may unwind through
// them, and the watch's calls never throw.
struct Exchange {
  CURL* curl = nullptr;
  HopWatch* watch = nullptr;
  HopHead head;
  bool stopped = false;     // the watch ended the transfer
  bool waited_out = false;  // ... because its wait passed
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  x->head.header_bytes += line.size();
  if (line.starts_with("HTTP/")) {
    x->head = HopHead{};
    x->head.header_bytes = line.size();
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();  // an interim 1xx answer; the real one follows
    x->head.status = status;
    curl_off_t length = -1;
    curl_easy_getinfo(x->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    x->head.content_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (x->watch->head(x->head)) return line.size();
    x->stopped = true;
    return 0;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string name = ascii_lower(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (name == "location") x->head.location = std::string(value);
  if (name == "content-range") x->head.content_range = std::string(value);
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (x->watch->data(std::string_view(data, size * count))) return size * count;
  x->stopped = true;
  return 0;
}

// Called whenever libcurl has done something, and about once a second while it waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (HttpClock::now() < x->watch->wait_until()) return 0;
  x->stopped = x->waited_out = true;
  return 1;
}

// After name lookup, connect, proxy tunnel and TLS handshake; before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->watch->connected();
  return CURL_PREREQFUNC_OK;
}

long milliseconds_until(HttpClock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - HttpClock::now()).count();
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms, 1, 0x7fffffff));
}

// How long one wait for the sockets may last. libcurl's own idle callback comes about once a second;
// a request the race has given up on (a silent mirror) must end well before that, or the whole
// download waits for it.
constexpr long LONGEST_POLL_MS = 50;

// Runs the transfer on a multi handle of its own, so that the watch is asked at least every
// LONGEST_POLL_MS. Taking the handle off the multi handle before it is done closes its connection,
// as an ended transfer would.
CURLcode perform(CURL* c, Exchange& x) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (int running = 1;;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    const auto until = x.watch->wait_until();
    if (HttpClock::now() >= until) {
      x.stopped = x.waited_out = true;
      break;
    }
    const long wait_ms = std::min(LONGEST_POLL_MS, milliseconds_until(until));
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

}  // namespace

// libcurl's share object, with one lock per kind of data it keeps. Hops on several threads use it at
// once: libcurl takes a lock around every use. A transfer that ends early (its watch stopped it, or
// it was cancelled) is closed by libcurl rather than returned to the cache half-read.
struct HttpConnections {
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpConnections*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpConnections*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

std::shared_ptr<HttpConnections> new_connections() {
  auto connections = std::make_shared<HttpConnections>();
  connections->share.reset(curl_share_init());
  CURLSH* share = connections->share.get();
  if (!share) return nullptr;
  const bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_shared) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_shared) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_USERDATA, connections.get()) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  return ok ? connections : nullptr;
}

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return fail(curl_easy_strerror(init_result));
  std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
  if (!probe) return fail("libcurl could not create a transfer handle");
  auto connections = new_connections();
  if (!connections) return fail("libcurl could not create a share object");
  return HttpClient(std::move(config), std::move(connections));
}

HopEnd run_hop(const HopSend& send, HopWatch& watch) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return {HopEnd::Kind::failed, "libcurl could not create a transfer handle"};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : send.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return {HopEnd::Kind::failed, "out of memory"};
    (void)headers.release();  // the old head lives on inside `next`
    headers.reset(next);
  }

  Exchange x;
  x.curl = curl.get();
  x.watch = &watch;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_SHARE, send.connections.share.get());
  curl_easy_setopt(c, CURLOPT_URL, send.url.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // libcurl's own limits back the watch up: its connect limit covers lookup, connect and TLS.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds_until(watch.wait_until()));
  curl_easy_setopt(c, CURLOPT_PROXY, send.proxy.c_str());
  // NO_PROXY has been applied by the policy, with our grammar; libcurl must not read it again.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  // A name lookup that hangs (a black-holed DNS server) is not waited for when the hop ends.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(BODY_CHUNK_BYTES));

  const CURLcode rc = perform(c, x);
  if (x.waited_out || rc == CURLE_OPERATION_TIMEDOUT) return {HopEnd::Kind::waited_out};
  if (rc == CURLE_OK || x.stopped) return {HopEnd::Kind::done};
  return {HopEnd::Kind::failed, errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
}

}  // namespace installer
