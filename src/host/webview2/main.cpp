// codex-ccswitch-installer.exe: one window showing the embedded wizard page in WebView2.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>

#include "build_settings.hpp"
#include "host/core/commands.hpp"
#include "host/core/main_window.hpp"
#include "host/core/worker_pool.hpp"
#include "host/webview2/runtime.hpp"
#include "host/webview2/shell.hpp"
#include "host/webview2/startup_failure.hpp"
#include "host/webview2/taskbar_button.hpp"
#include "host/webview2/variant.hpp"
#include "installer/windows/wide.hpp"

namespace {

// Enough for an installation plus the short checks the page may run alongside it.
constexpr std::size_t WORKER_THREADS = 4;

// As sharp as the system allows: per-monitor v2 (Windows 10 1703 on), per-monitor (8.1 on), then
// system-wide. The manifest asks for the same; once the awareness is set (by the manifest, or by
// the first call that succeeds) the system refuses any other, and the chain stops there rather
// than step down to a lesser one.
void become_dpi_aware() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  using ContextCall = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = reinterpret_cast<ContextCall>(
          reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;  // PER_MONITOR_AWARE_V2
    if (::GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
    using AwarenessCall = HRESULT(WINAPI*)(int);
    if (auto set_awareness = reinterpret_cast<AwarenessCall>(
            reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      const HRESULT set = set_awareness(2);  // PROCESS_PER_MONITOR_DPI_AWARE
      if (SUCCEEDED(set) || set == E_ACCESSDENIED) return;
    }
  }
  ::SetProcessDPIAware();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  become_dpi_aware();
  const host::RuntimeChoice runtime = host::find_runtime();
  const auto* found = std::get_if<host::RuntimeFound>(&runtime);
  if (found == nullptr) {
    host::report_missing_runtime(runtime, host::AUTOMATION);
    return host::EXIT_STARTUP_FAILED;
  }
  // The view and its callbacks live on this thread.
  if (const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com))
    host::fail_startup(host::AUTOMATION, "cannot start COM", com);

  host::CommandRouter router;
  auto* taskbar = new host::TaskbarButton();  // lives as long as the commands that report to it
  host::add_installer_commands(router, installer::Settings::from_build(), taskbar);
  host::add_variant_commands(router);

  // Neither the pool nor the shell is ever destroyed: closing the window ends the process at once,
  // also while an installation is still running on a worker.
  auto* workers = new host::WorkerPool(WORKER_THREADS);
  auto* shell = new host::WebViewShell(std::move(router), *workers, host::AUTOMATION);
  if (auto opened = shell->open(*found); !opened)
    host::fail_startup(host::AUTOMATION, "cannot create the window: " + opened.error(),
                       HRESULT_FROM_WIN32(::GetLastError()));
  taskbar->attach(shell->window(), [shell](std::function<void()> job) { shell->post(std::move(job)); });

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  std::fflush(nullptr);
  ::_exit(0);
}
