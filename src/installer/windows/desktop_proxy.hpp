#pragma once
// The Windows build's desktop proxy: the current user's Internet settings as Windows programs take
// them, ahead of the proxy variables.
#include "installer/proxy_choice.hpp"

namespace installer::windows {

// Automatic detection (WPAD) or a setup script (PAC) through WinHTTP's automatic proxy, whose DIRECT
// is final, else the manual proxy with its bypass list; unset when the settings name neither.
// Discovery may take seconds: each value asks it once per scheme and host, on a thread of its own,
// and a hop waits for it only within its own clock. A new value (one per client) starts afresh.
DesktopProxy system_desktop_proxy();

}  // namespace installer::windows
