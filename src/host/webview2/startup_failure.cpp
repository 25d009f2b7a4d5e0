#include "host/webview2/startup_failure.hpp"

#include <cstdio>

#include "host/core/link_opening.hpp"
#include "host/core/main_window.hpp"
#include "host/core/program_log.hpp"
#include "host/core/window_policy.hpp"
#include "installer/windows/shell.hpp"
#include "installer/windows/wide.hpp"

namespace host {

using installer::windows::widen;

void report_missing_runtime(const RuntimeChoice& choice, Automation automation) {
  const std::string problem = runtime_problem_text(choice);
  if (automation == Automation::On) {
    log_line(problem + " " + std::string(RUNTIME_DOWNLOAD_PAGE));
    return;
  }
  const std::wstring text = widen(problem + "\n\n" + std::string(RUNTIME_DOWNLOAD_QUESTION));
  if (::MessageBoxW(nullptr, text.c_str(), widen(WINDOW_TITLE).c_str(), MB_YESNO | MB_ICONERROR) == IDYES &&
      link_may_open(RUNTIME_DOWNLOAD_PAGE))
    installer::windows::open_url(std::string(RUNTIME_DOWNLOAD_PAGE));
}

void fail_startup(Automation automation, const std::string& what, HRESULT code) {
  const auto hresult = static_cast<std::uint32_t>(code);
  log_line(what + " (" + hresult_text(hresult) + ")");
  std::fflush(nullptr);
  // Never silent: a customer who double-clicked sees why nothing opens.
  if (automation == Automation::Off)
    ::MessageBoxW(nullptr, widen(startup_failure_text(hresult)).c_str(), widen(WINDOW_TITLE).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  ::_exit(EXIT_STARTUP_FAILED);
}

}  // namespace host
