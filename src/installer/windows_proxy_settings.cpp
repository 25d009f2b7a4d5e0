/*
 * Interprets Windows proxy and bypass texts by string rules alone, without asking the system. Both
 * public functions split their list with the same helper, walk the entries in written order and
 * return at the first that fits; an entry that does not apply is skipped, not reported as an
 * error. The split pieces are views into the caller's text, which must therefore outlive the loop
 * over them.
 */
#include "installer/windows_proxy_settings.hpp"

#include <vector>

#include "common/text.hpp"

namespace installer {
namespace {

std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto end = list.find_first_of("; \t\r\n");
    const std::string_view entry = trimmed(list.substr(0, end));
    // Neighbouring separators leave empty pieces, which are dropped: "a; b" gives "a" and "b".
    if (!entry.empty()) out.push_back(entry);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return out;
}

// "*" stands for any run of characters; both sides are lower case.
bool glob_matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // The bound includes text.size() so that a "*" at the end can match an empty rest. For "*.a"
    // against "x.a", skip 1 leaves ".a", which matches.
    for (std::size_t skip = 0; skip <= text.size(); ++skip)
      if (glob_matches(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && glob_matches(pattern.substr(1), text.substr(1));
}

}  // namespace

std::string windows_proxy_for(std::string_view list, std::string_view scheme) {
  for (std::string_view entry : entries(list)) {
    if (const auto equals = entry.find('='); equals != std::string_view::npos) {
      if (ascii_lower(entry.substr(0, equals)) != scheme) continue;
      entry.remove_prefix(equals + 1);
    }
    const std::string lower = ascii_lower(entry);
    if (lower.starts_with("http://")) {
      entry.remove_prefix(7);
    } else if (lower.find("://") != std::string::npos) {
      continue;  // a proxy WinHTTP does not speak
    }
    entry = entry.substr(0, entry.find('/'));
    if (!entry.empty()) return "http://" + std::string(entry);
  }
  return {};
}

bool windows_bypass_matches(std::string_view list, const ParsedUrl& url) {
  std::string host = url.origin.host;
  // An IPv6 host loses its brackets here because bracketed patterns lose theirs below.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  for (const std::string_view written : entries(list)) {
    std::string entry = ascii_lower(written);
    if (entry == "<local>") {
      // The colon test keeps IPv6 addresses, which have no dot either, from counting as local
      // names.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    if (const auto scheme = entry.find("://"); scheme != std::string::npos) {
      if (entry.substr(0, scheme) != url.origin.scheme) continue;
      entry = entry.substr(scheme + 3);
    }
    std::string pattern = entry;
    // Only a lone colon separates a port: "10.*:8080" splits, while "::1" stays whole as a
    // pattern.
    if (const auto colon = entry.rfind(':');
        colon != std::string::npos && entry.find(':') == colon && !entry.starts_with('[')) {
      if (entry.substr(colon + 1) != std::to_string(url.origin.port) && entry.substr(colon + 1) != "*") continue;
      pattern = entry.substr(0, colon);
    } else if (entry.starts_with('[') && entry.find("]:") != std::string::npos) {
      const auto close = entry.find("]:");
      if (entry.substr(close + 2) != std::to_string(url.origin.port)) continue;
      pattern = entry.substr(1, close - 1);
    } else if (entry.starts_with('[') && entry.ends_with(']')) {
      pattern = entry.substr(1, entry.size() - 2);
    }
    if (glob_matches(pattern, host)) return true;
  }
  return false;
}

}  // namespace installer
