#pragma once
// Turning GIO's answer to a proxy lookup into the one proxy the engine's HTTP client uses.
#include <string>
#include <vector>

namespace host {

// GIO lists the proxies to try for an address, in order: "direct://", "http://host:port",
// "socks5://host:port", ... Returns the first that libcurl can use, in libcurl's spelling, or empty
// for a direct connection (also when GIO names nothing that libcurl speaks).
std::string pick_desktop_proxy(const std::vector<std::string>& proxies);

}  // namespace host
