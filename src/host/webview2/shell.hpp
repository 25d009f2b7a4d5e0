#pragma once
// The WebView2 window: the only code that touches Win32 windows and the runtime. It creates the
// window "main", its view over the runtime found at start-up, serves the embedded page on a fixed
// https origin, and turns the view's events into calls on the page host.
#include <windows.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "host/core/command_router.hpp"
#include "host/core/page_assets.hpp"
#include "host/core/page_host.hpp"
#include "host/core/startup_attempts.hpp"
#include "host/core/webview_runtime.hpp"
#include "host/core/worker_pool.hpp"
#include "host/webview2/com.hpp"
#include "host/webview2/main_thread.hpp"
#include "host/webview2/window_port.hpp"

namespace host {

// The embedded page's origin: requests to it never reach the network, the shell answers them.
inline constexpr std::string_view WEBVIEW_PAGE_ORIGIN = "https://installer.localhost";

enum class Automation { Off, On };

// Lives until the process ends: closing the window ends the process from its WM_DESTROY.
class WebViewShell final : public BridgePort, public DesktopPort {
 public:
  WebViewShell(CommandRouter router, WorkerPool& workers, Automation automation);
  WebViewShell(const WebViewShell&) = delete;
  WebViewShell& operator=(const WebViewShell&) = delete;
  WebViewShell(WebViewShell&&) = delete;
  WebViewShell& operator=(WebViewShell&&) = delete;
  ~WebViewShell() override = default;

  // Creates and shows the window, then starts the runtime; the view follows asynchronously. A
  // later failure of the runtime ends the process with EXIT_STARTUP_FAILED.
  std::expected<void, std::string> open(const RuntimeFound& runtime);
  HWND window() const { return window_; }

  void evaluate(const std::string& script, std::function<void()> done) override;
  void post(std::function<void()> job) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> job) override;
  void open_externally(const std::string& url) override;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Creation of the environment and of the controller: a failure is tried again a few times.
  void start_environment();
  void start_controller();
  HRESULT environment_ready(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT controller_ready(HRESULT result, ICoreWebView2Controller* controller);
  // Counts one more failure of a creation: `again` runs a little later, or the program gives up.
  void creation_failed(StartupAttempts& attempts, HRESULT result, void (WebViewShell::*again)());
  void run_script(std::wstring script, std::function<void()> done, int refusals);
  void configure_view();
  void connect_view_events();
  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void fit_view();
  void show_window(ShowCause cause);
  // A web, mail or telephone link the view did not follow goes to the desktop, as the rules allow.
  void open_if_link(const std::string& url);

  Win32WindowPort window_port_;
  PageHost page_;
  Automation automation_;
  RuntimeFound runtime_;
  StartupAttempts environment_attempts_{StartupStage::Environment};
  StartupAttempts view_attempts_{StartupStage::View};
  HWND window_ = nullptr;
  FirstShow showing_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  PageFiles files_{embedded_page()};
  MainThreadQueue queue_;
};

}  // namespace host
