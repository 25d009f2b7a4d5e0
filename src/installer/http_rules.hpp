#pragma once
// What every HTTP client of the engine shares, whatever library carries the bytes: which addresses
// are requested and followed, where credentials may go, the limits, the proxy variables, and the
// texts of the failures.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// At most this many redirects are followed for one request.
inline constexpr int MAX_REDIRECTS = 10;
// The most body bytes handed to a callback in one chunk.
inline constexpr std::size_t BODY_CHUNK_BYTES = std::size_t{64} * 1024;

struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

// An absolute http(s) address in its one normal spelling: lower-case scheme and host, no default
// port, no dot segments, every byte that may not stand in a path or query percent-encoded, no
// fragment. Its normal spelling reads back as itself, so origins compare by their text.
struct ParsedUrl {
  std::string url;
  Origin origin;
  std::string target;  // path and query, as sent in the request line
};

// Accepts only absolute http(s) URLs with a plain host: no user name or password, no escapes or
// non-ASCII bytes in the host, and a numeric host only as four decimal parts.
std::optional<ParsedUrl> parse_url(std::string_view url);
// Resolves `reference` (absolute, scheme-relative or relative) against `base`.
std::optional<ParsedUrl> parse_url(std::string_view reference, const ParsedUrl& base);

// Where a redirect from `current` to the Location value `location` leads: an absolute http(s) URL with
// a host, or nothing when the redirect is not followed.
std::optional<std::string> resolve_redirect(const std::string& current, const std::string& location);

// The statuses whose Location is followed.
bool is_redirect(long status);

// True when the text can go into a header value: no control characters (CR, LF, NUL, TAB, DEL…).
bool is_header_safe(std::string_view value);

// Whether the header `name` may go to `to` on a request first addressed to `from`: credentials stay
// with the origin the caller named.
bool header_may_go(std::string_view name, const Origin& from, const Origin& to);

// The proxy the environment names for a scheme (http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY,
// all_proxy, ALL_PROXY, lower case first), or empty.
std::string environment_proxy(std::string_view scheme);
// Any proxy variable set, for any scheme: the environment decides, and the desktop is not asked.
bool environment_names_proxies();
// The hosts that no_proxy or NO_PROXY exempt, as written.
std::string environment_no_proxy();
// Whether `host` is exempt under a NO_PROXY list, the one grammar for every proxy source: entries
// separated by commas or blanks; "*" exempts every host; a name exempts that host and its subdomains
// (a leading "." is the same), letters in any case; an IPv4 address, or a range of them as
// "address/bits", exempts the addresses it covers; an IPv6 address, brackets optional, exempts
// itself; a port after an entry is ignored.
bool no_proxy_matches(std::string_view list, std::string_view host);

// Failure texts shared by the clients.
std::string unsafe_header_text();
std::string bad_url_text(const std::string& url);
std::string bad_redirect_text(const std::string& location);
std::string too_many_redirects_text(const std::string& url);
std::string timeout_text(std::chrono::milliseconds limit, const std::string& url);
// No connection (name lookup, connect and TLS handshake) within `limit`.
std::string connect_timeout_text(std::chrono::milliseconds limit, const std::string& url);
// Description of a body cut off at `max_bytes`.
std::string body_too_long_text(std::uint64_t max_bytes);
// Description of a refused status, as used in error messages.
std::string status_error_text(long status, const std::string& url);
// A body that ended before its declared length.
std::string body_cut_short_text(std::uint64_t received, std::uint64_t declared);
// A proxy of a kind the client cannot speak (SOCKS, for instance), or one that asks for a login.
std::string unsupported_proxy_text(const std::string& proxy);
std::string proxy_credentials_text(const std::string& proxy);
// A download that delivered too little in the whole of `window`.
std::string low_speed_error_text(std::chrono::seconds window);
// A request given up because its caller no longer wants it.
std::string cancelled_text();

}  // namespace installer
