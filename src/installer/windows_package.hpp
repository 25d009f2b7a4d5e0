#pragma once
// The CC-switch package of the Windows build: which release asset it takes, and how it is installed
// for the current user. Platform-neutral so that tests can drive it with a fake process runner; the
// Windows-only file supplies the system's URL-scheme lookup.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/process.hpp"

namespace installer {

// CC-switch's Windows installer: an .msi whose name says "Windows" or "x64", never an ARM build.
bool windows_package_suits(std::string_view asset_name);
// The Windows package of the built-in release.
std::string windows_fallback_asset_name(std::string_view version);

// msiexec arguments: per-user installation preferred, basic progress only, no reboot. With a
// package that insists on a per-machine installation, Windows itself asks for consent rather than
// failing unseen.
std::vector<std::string> msiexec_install_args(const std::string& package);

// The program registered for a URL scheme ("ccswitch"), or nothing.
using SchemeHandlerLookup = std::function<std::optional<std::string>(const std::string& scheme)>;

// Installs the package with msiexec, finds CC-switch through its ccswitch:// registration (which the
// import depends on anyway), starts it and reports 95 and 98.
Result<void> place_windows_package(const std::string& package, Channel& channel, ProcessRunner& processes,
                                   const SchemeHandlerLookup& scheme_handler);

}  // namespace installer
