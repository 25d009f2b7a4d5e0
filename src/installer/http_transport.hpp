#pragma once
// What the library under HttpClient does for one hop (one GET, redirects not followed), and what it
// tells the request policy (http_client_common.cpp) while it does it. A transport only connects,
// sends, receives and waits: every limit, redirect, header and body rule is the policy's. Each
// library has one transport file (http_client.cpp for libcurl, windows/http_client_windows.cpp for
// WinHTTP).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "installer/http_client.hpp"

namespace installer {

using HttpClock = std::chrono::steady_clock;

// The head of one answer, as the transport read it.
struct HopHead {
  long status = 0;
  std::uint64_t content_length = 0;  // 0 when none is declared
  std::string location;              // empty when absent
  std::string content_range;         // empty when absent
  std::size_t header_bytes = 0;
};

// The policy's side of a hop. Its calls never throw.
class HopWatch {
 public:
  HopWatch() = default;
  HopWatch(const HopWatch&) = delete;
  HopWatch& operator=(const HopWatch&) = delete;
  HopWatch(HopWatch&&) = delete;
  HopWatch& operator=(HopWatch&&) = delete;
  virtual ~HopWatch() = default;

  // The last moment at which the transport may still be waiting for its next event (the connection,
  // the head, a chunk, the end). A transport gives up when it passes, and may ask again at any time.
  virtual HttpClock::time_point wait_until() const = 0;
  // The connection is up (name lookup, connect, proxy tunnel and TLS handshake done).
  virtual void connected() = 0;
  // The final head of this hop (interim 1xx answers are not given). False: read no body.
  virtual bool head(const HopHead& head) = 0;
  // One chunk of the body, at most BODY_CHUNK_BYTES. False: end the transfer here.
  virtual bool data(std::string_view chunk) = 0;
};

// What a client keeps from one hop for the next: open connections (and the TLS sessions to resume
// them with) by host, shared by every copy of the client and by hops on several threads at once, so
// that a run's requests to one host reuse a connection whenever one is free. A connection left
// half-read (a cancelled request, a body refused) is closed, never handed to the next hop. Defined
// once per library.
struct HttpConnections;
std::shared_ptr<HttpConnections> new_connections();

struct HopSend {
  HttpConnections& connections;
  const ParsedUrl& url;
  const HttpHeaders& headers;  // only those that may go to this origin
  const std::string& proxy;    // from the environment or the desktop, NO_PROXY applied; empty: direct
};

struct HopEnd {
  enum class Kind {
    done,        // the answer ended as it should (or head()/data() stopped it)
    waited_out,  // wait_until() passed
    failed,      // anything else; `text` says what
  };
  Kind kind = Kind::done;
  std::string text = {};
};

// Carries one hop. Defined once per library.
HopEnd run_hop(const HopSend& send, HopWatch& watch);

}  // namespace installer
