#pragma once
// The desktop's proxy settings, as GIO's default proxy resolver reports them for each address
// (GNOME and KDE settings, PAC files through libproxy where it is installed).
#include "installer/http_client.hpp"

namespace host {

// Call on the main thread at start-up; the lookup it returns may be called from any thread.
installer::ProxyLookup desktop_proxy_lookup();

}  // namespace host
