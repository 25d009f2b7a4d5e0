/*
 * Turns http(s) addresses and redirect targets into one normal form, and answers the policy's
 * questions about redirects, headers, proxies and error wording. An address goes through split,
 * then build, which checks the authority and encodes the path and query; a relative reference is
 * first completed from its base. The resulting origin decides whether credentials may follow a
 * redirect, and its host is what the NO_PROXY list is matched against. Nothing is kept between
 * calls: results depend on the arguments and, for the proxy functions, on the environment at that
 * moment. Bad input gives nullopt or false rather than an exception, and the caller picks the
 * message.
 */
#include "installer/http_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/percent_encoding.hpp"
#include "common/text.hpp"

namespace installer {
namespace {

bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool is_control(char c) {
  // Plain char may be signed, so without the cast a UTF-8 byte such as 0xE4 could be negative and
  // pass for a control character.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

// An unset variable and an empty one look the same to callers, so setting a variable to nothing
// makes the lookup fall through to the next name.
std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The optionals keep "absent" apart from "empty": "/a?" has an empty query and keeps its question
// mark, "/a" has none. Reference resolution relies on this to know what to take from the base.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

// Splits a reference by RFC 3986's generic syntax; the fragment is dropped (it is never sent).
Parts split(std::string_view s) {
  Parts p;
  if (auto hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  const auto colon = s.find(':');
  // A colon ends a scheme only if what precedes it is spelled like one. In "/a:b" the slash rules
  // that out and the colon stays in the path, while "localhost:8080/x" reads as scheme "localhost"
  // without an authority, which parse_url refuses.
  if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(s[0]) &&
      std::ranges::all_of(s.substr(0, colon),
                          [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; })) {
    p.scheme = ascii_lower(s.substr(0, colon));
    s = s.substr(colon + 1);
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    const auto end = s.find_first_of("/?");
    p.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  const auto question = s.find('?');
  p.path = std::string(s.substr(0, question));
  if (question != std::string_view::npos) p.query = std::string(s.substr(question + 1));
  return p;
}

// What may stand in a path (or, with `query`, a query) as it is.
bool may_stand_in_path(char c) { return is_url_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/'; }
bool may_stand_in_query(char c) { return may_stand_in_path(c) || c == '?'; }

// Percent-encodes the rest; a "%" that starts a valid escape is kept, and the escape's digits are
// written in upper case.
std::string encode_component(std::string_view s, bool query) {
  // Keeping valid escapes makes a second pass harmless: a base path that already holds "%20" goes
  // through build again during resolution and must not become "%2520".
  return percent_encode(s, query ? may_stand_in_query : may_stand_in_path, ExistingEscapes::keep);
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  // The segments are views into the caller's text, which must stay alive until the result has been
  // joined below.
  std::vector<std::string_view> segments;
  const bool absolute = in.starts_with('/');
  if (absolute) in.remove_prefix(1);
  bool trailing = false;
  while (true) {
    const auto slash = in.find('/');
    const std::string_view seg = in.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so a path cannot climb above its root:
      // "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, so the result must end in a slash: "/a/b/.."
      // becomes "/a/", not "/a". A later ordinary segment clears the flag.
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      segments.push_back(seg);
      trailing = false;
    }
    if (last) break;
    in.remove_prefix(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  if (trailing && !out.ends_with('/')) out.push_back('/');
  return out;
}

std::optional<unsigned> decimal(std::string_view s, unsigned limit) {
  // Five digits at most keep the sum within 99999, so it cannot overflow before the limit is
  // checked. Signs, blanks and empty text are refused; leading zeros are accepted here, and
  // callers that mind them check for themselves.
  if (s.empty() || s.size() > 5 || !std::ranges::all_of(s, is_ascii_digit)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  if (v > limit) return std::nullopt;
  return v;
}

// A numeric host names an address only as a.b.c.d in plain decimal: the shorthands ("127.1", "0x7f",
// "0") would reach another address than their spelling says.
bool is_plain_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!decimal(part, 255) || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Judges by the last label alone, ignoring one trailing dot: "127.1", "a.1" and "1.0x7f" all look
// numeric, "1.example" does not. normal_host then refuses a numeric-looking host unless it is a
// plain a.b.c.d.
bool looks_numeric(std::string_view host) {
  auto last = host;
  if (last.ends_with('.')) last.remove_suffix(1);
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  if (std::ranges::all_of(last, is_ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), is_ascii_hex_digit);
}

// Gives the lower-case spelling used in origins and URLs, or nullopt. An IPv6 literal keeps its
// brackets, so a port can be appended to it directly; the character check leaves no room for a
// zone such as "%eth0".
std::optional<std::string> normal_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string host = ascii_lower(raw);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    const std::string_view inner = std::string_view(host).substr(1, host.size() - 2);
    if (!std::ranges::all_of(inner, [](char c) { return is_ascii_hex_digit(c) || c == ':' || c == '.'; }) ||
        inner.find(':') == std::string_view::npos)
      return std::nullopt;
    return host;
  }
  // Letters, digits and the unreserved marks only: no escapes, spaces, controls or non-ASCII bytes.
  if (!std::ranges::all_of(host, is_url_unreserved)) return std::nullopt;
  if (looks_numeric(host) && !is_plain_ipv4(host)) return std::nullopt;
  return host;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The authority of an http(s) address: a host and an optional port, nothing else.
std::optional<std::pair<std::string, std::uint16_t>> parse_authority(std::string_view authority,
                                                                     std::string_view scheme) {
  // User information ("user@host") is refused rather than stripped, and so is a backslash, which
  // some parsers read as a slash and would then see a different host.
  if (authority.find_first_of("@\\") != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // Only a colon after the closing bracket introduces a port: "[::1]:8080" splits into "[::1]" and
  // "8080", whereas the last colon of "[::1]" belongs to the address.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  auto normal = normal_host(host);
  if (!normal) return std::nullopt;
  std::uint16_t number = default_port(scheme);
  // An empty port, as in "host:", means the scheme's default.
  if (!port.empty()) {
    // Leading zeros say nothing: "080" is port 80.
    const auto digits = port.find_first_not_of('0');
    // The zeros must go before decimal counts digits, or "000080" would be too long. For "000" the
    // last zero is kept, giving 0, which the next line refuses.
    auto p = decimal(digits == std::string_view::npos ? port.substr(port.size() - 1) : port.substr(digits), 65535);
    if (!p || *p == 0) return std::nullopt;
    number = static_cast<std::uint16_t>(*p);
  }
  return std::pair{*normal, number};
}

std::optional<ParsedUrl> build(const std::string& scheme, std::string_view authority, std::string_view path,
                               const std::optional<std::string>& query) {
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // Must look at the raw text: after encoding, a line break would be an ordinary-looking "%0A" and
  // no longer be noticed.
  if (std::ranges::any_of(authority, is_control) || std::ranges::any_of(path, is_control) ||
      (query && std::ranges::any_of(*query, is_control)))
    return std::nullopt;
  auto hp = parse_authority(authority, scheme);
  if (!hp) return std::nullopt;
  ParsedUrl out;
  out.origin = Origin{scheme, hp->first, hp->second};
  out.target = remove_dot_segments(encode_component(path, false));
  if (out.target.empty() || out.target.front() != '/') out.target.insert(out.target.begin(), '/');
  if (query) out.target += "?" + encode_component(*query, true);
  out.url = scheme + "://" + hp->first;
  if (hp->second != default_port(scheme)) out.url += ":" + std::to_string(hp->second);
  out.url += out.target;
  return out;
}

}  // namespace

// Accepts absolute addresses only; both a scheme and "//" are required.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  const Parts p = split(trimmed(url));
  if (!p.scheme || !p.authority) return std::nullopt;
  return build(*p.scheme, *p.authority, p.path, p.query);
}

// Resolves a reference against a base that must itself come from parse_url: the base's scheme and
// authority are dereferenced unchecked.
std::optional<ParsedUrl> parse_url(std::string_view reference, const ParsedUrl& base) {
  const Parts r = split(trimmed(reference));
  if (r.scheme) {
    if (!r.authority) return std::nullopt;
    return build(*r.scheme, *r.authority, r.path, r.query);
  }
  const Parts b = split(base.url);
  // "//other/x" changes the host and keeps the base's scheme.
  if (r.authority) return build(*b.scheme, *r.authority, r.path, r.query);
  // RFC 3986, 5.2.2, with the base's authority.
  std::string path;
  std::optional<std::string> query = r.query;
  // With an empty path the base's path stays, and its query too unless the reference has one:
  // "?p=2" on "/a/b?q=1" gives "/a/b?p=2".
  if (r.path.empty()) {
    path = b.path;
    if (!query) query = b.query;
  } else if (r.path.starts_with('/')) {
    path = r.path;
  } else {
    // The reference replaces everything after the base's last slash: "../c" on "/a/b/d" makes
    // "/a/b/../c", which build reduces to "/a/c".
    path = b.path.substr(0, b.path.rfind('/') + 1) + r.path;
  }
  return build(*b.scheme, *b.authority, path, query);
}

std::optional<std::string> resolve_redirect(const std::string& current, const std::string& location) {
  auto base = parse_url(current);
  if (!base) return std::nullopt;
  auto next = parse_url(location, *base);
  if (!next) return std::nullopt;
  return next->url;
}

// Other 3xx answers, such as 304, count as final responses. The policy also wants a Location
// before it follows one of these.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A CR or LF would end the header line and start another one. Taking unsigned char lets UTF-8
// bytes through; a tab is refused.
bool is_header_safe(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The caller passes the origin first requested as `from`, not the previous hop's, so Authorization
// is left out on a foreign host and sent again if a later redirect leads back.
bool header_may_go(std::string_view name, const Origin& from, const Origin& to) {
  return ascii_lower(name) != "authorization" || from == to;
}

// The scheme's own variable wins over all_proxy, and at each step lower case wins over upper case.
std::string environment_proxy(std::string_view scheme) {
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

// Asks about both schemes at once: with only http_proxy set, an https request finds no proxy here,
// yet the desktop's settings are not consulted and it goes direct.
bool environment_names_proxies() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (!env_value(name).empty()) return true;
  return false;
}

std::string environment_no_proxy() {
  std::string p = env_value("no_proxy");
  if (p.empty()) p = env_value("NO_PROXY");
  return p;
}

namespace {

std::optional<std::uint32_t> ipv4_value(std::string_view text) {
  if (!is_plain_ipv4(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto dot = text.find('.');
    value = (value << 8) | *decimal(text.substr(0, dot), 255);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return value;
}

// Expects `host` in lower case and, for IPv6, in brackets, as Origin holds it.
bool no_proxy_entry_matches(std::string_view entry, const std::string& host) {
  if (entry == "*") return true;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const auto address = ipv4_value(entry.substr(0, slash));
    const auto bits = decimal(entry.substr(slash + 1), 32);
    const auto target = ipv4_value(host);
    if (!address || !bits || !target) return false;
    // Zero bits needs its own case, because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
    return (*address & mask) == (*target & mask);
  }
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return false;
    entry = entry.substr(1, close - 1);
  } else if (std::ranges::count(entry, ':') == 1) {
    entry = entry.substr(0, entry.find(':'));  // a port
  }
  if (entry.starts_with('.')) entry.remove_prefix(1);
  // Adjacent separators, as in "a, b", produce empty entries. Without this check one would match
  // any host ending in a dot.
  if (entry.empty()) return false;
  std::string h = host;
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  const std::string e = ascii_lower(entry);
  return h == e || (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.');
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  const std::string h = ascii_lower(host);
  while (!list.empty()) {
    const auto end = list.find_first_of(", \t");
    const std::string_view entry = trimmed(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (no_proxy_entry_matches(entry, h)) return true;
  }
  return false;
}

std::string unsafe_header_text() { return "请求头包含控制字符，未发送请求"; }

std::string bad_url_text(const std::string& url) { return "无效的请求地址：" + url; }

// Shows the Location value as the server sent it, since there is no resolved address when parsing
// has failed.
std::string bad_redirect_text(const std::string& location) { return "无效的重定向地址：" + location; }

std::string too_many_redirects_text(const std::string& url) {
  return "重定向次数过多（超过 " + std::to_string(MAX_REDIRECTS) + " 次）：" + url;
}

std::string timeout_text(std::chrono::milliseconds limit, const std::string& url) {
  return "请求超时（" + std::to_string(limit.count()) + " ms）：" + url;
}

// The limit shown is the configured connect limit; the policy uses this text only when that limit
// falls before the request's total deadline.
std::string connect_timeout_text(std::chrono::milliseconds limit, const std::string& url) {
  return "连接超时（" + std::to_string(limit.count()) + " ms 内未建立连接）：" + url;
}

std::string body_too_long_text(std::uint64_t max_bytes) {
  return "响应内容超过 " + std::to_string(max_bytes) + " 字节上限";
}

std::string status_error_text(long status, const std::string& url) {
  return "服务器返回 HTTP " + std::to_string(status) + "（" + url + "）";
}

std::string body_cut_short_text(std::uint64_t received, std::uint64_t declared) {
  return "连接在响应结束前断开（收到 " + std::to_string(received) + "/" + std::to_string(declared) + " 字节）";
}

std::string unsupported_proxy_text(const std::string& proxy) {
  return "不支持代理 " + proxy + "（Windows 版只能使用 HTTP 代理）";
}

std::string proxy_credentials_text(const std::string& proxy) {
  return "不支持需要用户名和密码的代理 " + proxy + "（Windows 版只能使用无需登录的 HTTP 代理）";
}

std::string low_speed_error_text(std::chrono::seconds window) {
  return "下载停滞：" + std::to_string(window.count()) + " 秒内没有收到数据";
}

std::string cancelled_text() { return "请求已取消"; }

}  // namespace installer
