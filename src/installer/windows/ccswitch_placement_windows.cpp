// CC-switch placement of the Windows build: the downloaded .msi is installed through msiexec for the
// current user; CC-switch is then found through its ccswitch:// registration and started.
#include <windows.h>

#include "installer/ccswitch_placement.hpp"
#include "installer/windows/shell.hpp"
#include "installer/windows/wide.hpp"
#include "installer/windows_package.hpp"

namespace installer {

Result<void> finalize_ccswitch_install(const std::filesystem::path& package, Channel& channel, ProcessRunner& processes,
                                       StartWatch& watch) {
  // The package places and starts CC-switch itself; the pause before the first link counts from here.
  auto placed = place_windows_package(windows::narrow(package.native()), channel, processes, windows::scheme_handler);
  watch.started = std::chrono::steady_clock::now();
  return placed;
}

}  // namespace installer
