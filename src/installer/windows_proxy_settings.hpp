#pragma once
// Reading the proxy settings of Windows (the manual proxy and its bypass list, and what automatic
// discovery answers) into the one proxy choice. Pure text rules, so they are tested everywhere; the
// Windows build asks the system for the texts (windows/desktop_proxy_windows.cpp).
#include <string>
#include <string_view>

#include "installer/http_rules.hpp"

namespace installer {

// The proxy that a WinHTTP proxy list names for requests of `scheme`, as "http://host[:port]", or
// empty when it names none for them. Entries are separated by ";" or blanks, each
// "[scheme=][http://]host[:port]"; the first entry for the scheme or for every scheme counts.
std::string windows_proxy_for(std::string_view list, std::string_view scheme);

// Whether a Windows bypass list exempts `url`: entries separated by ";" or blanks, each a host
// with "*" wildcards, optionally with a "scheme://" before it and a ":port" after it, or
// "<local>" for every host name without a dot.
bool windows_bypass_matches(std::string_view list, const ParsedUrl& url);

}  // namespace installer
