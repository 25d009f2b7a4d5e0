// Opening the import links on Windows: the shell hands them to the ccswitch:// handler.
#include "installer/provider_import.hpp"
#include "installer/windows/shell.hpp"

namespace installer {

Result<void> open_url(ProcessRunner&, const std::string& url, std::chrono::milliseconds) {
  return windows::open_url(url);
}

}  // namespace installer
