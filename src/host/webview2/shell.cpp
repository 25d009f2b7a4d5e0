#include "host/webview2/shell.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include "build_settings.hpp"
#include "host/core/bridge_script.hpp"
#include "host/core/link_opening.hpp"
#include "host/core/main_window.hpp"
#include "host/core/program_log.hpp"
#include "host/core/window_geometry.hpp"
#include "host/core/window_policy.hpp"
#include "host/webview2/process_failure.hpp"
#include "host/webview2/runtime.hpp"
#include "host/webview2/startup_failure.hpp"
#include "host/webview2/variant.hpp"
#include "installer/windows/shell.hpp"
#include "installer/windows/wide.hpp"

namespace host {

namespace {

using installer::windows::narrow;
using installer::windows::widen;

constexpr const wchar_t* WINDOW_CLASS = L"CodexCCswitchInstallerWindow";
// The icon in the executable's resources (resources.rc).
constexpr int APP_ICON_RESOURCE = 1;
// The theme's bg-primary (#fffaf8).
constexpr COLORREF PAGE_BACKGROUND = RGB(0xFF, 0xFA, 0xF8);

[[noreturn]] void fail(const std::string& what, HRESULT code = E_FAIL) { fail_startup(AUTOMATION, what, code); }

// Where the view keeps its data: the user's local application data, never beside the executable
// (an installer runs from Downloads or a read-only folder).
std::wstring user_data_folder() {
  CoTaskText local;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, local.put())))
    fail("the local application data folder is unknown");
  std::wstring folder = std::wstring(local.get()) + L"\\" + widen(build_settings::IDENTIFIER) + L"\\WebView2";
  // The runtime's own variable and policy for it win, as with the runtime's loader.
  return chosen_user_data_folder(folder);
}

}  // namespace

WebViewShell::WebViewShell(CommandRouter router, WorkerPool& workers, Automation automation)
    : page_(std::string(WEBVIEW_PAGE_ORIGIN), std::move(router), *this, window_port_, *this,
            [&workers](std::function<void()> job) { workers.submit(std::move(job)); }),
      automation_(automation) {}

std::expected<void, std::string> WebViewShell::open(const RuntimeFound& runtime) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  kind.style = CS_DROPSHADOW;
  kind.lpfnWndProc = window_procedure;
  kind.hInstance = instance;
  kind.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(APP_ICON_RESOURCE));
  kind.hIconSm = kind.hIcon;
  kind.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The page's own background (the theme's bg-primary) from the first frame, before the view draws.
  kind.hbrBackground = ::CreateSolidBrush(PAGE_BACKGROUND);
  kind.lpszClassName = WINDOW_CLASS;
  if (::RegisterClassExW(&kind) == 0) return std::unexpected(std::string("the window class cannot be registered"));

  // 800 x 600 device-independent pixels, centred on the primary monitor's work area, at that
  // monitor's own DPI (not the system's at sign-in, which differs on a docked laptop).
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  const HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  ::GetMonitorInfoW(primary, &monitor);
  const ScreenRect frame = opening_frame(screen_rect(monitor.rcWork), monitor_dpi(primary));
  // A popup: no caption and no sizing border; the system menu and minimise box keep the taskbar's
  // own minimise, restore and close working.
  window_ = ::CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, widen(WINDOW_TITLE).c_str(),
                              WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, frame.x, frame.y, frame.width,
                              frame.height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return std::unexpected(std::string("the window cannot be created"));
  window_port_.attach(window_);
  queue_.attach(window_);
  if (showing_.on(ShowCause::WindowMade) == ShowStep::ArmDeadline)
    post_after(SHOW_AT_THE_LATEST, [this] { show_window(ShowCause::Deadline); });

  runtime_ = runtime;
  start_environment();
  return {};
}

void WebViewShell::start_environment() {
  auto started = create_environment(runtime_, user_data_folder(),
                                    handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                        [this](HRESULT result, ICoreWebView2Environment* environment) {
                                          return environment_ready(result, environment);
                                        }));
  if (!started) {
    log_line(started.error());
    environment_ready(E_FAIL, nullptr);
  }
}

// A runtime that is still shutting down for a copy that has just closed, or one started by an
// elevated copy, refuses the view for a moment (0x8007139F, 0x800700AA): a failed creation is tried
// again before the program gives up.
void WebViewShell::creation_failed(StartupAttempts& attempts, HRESULT result, void (WebViewShell::*again)()) {
  const HRESULT code = FAILED(result) ? result : E_POINTER;
  const StartupStep step = attempts.failed(static_cast<std::uint32_t>(code));
  if (const auto* given_up = std::get_if<GiveUpStarting>(&step)) fail(given_up->what, code);
  const auto& retry = std::get<StartAgain>(step);
  log_line(retry.note);
  post_after(retry.after, [this, again] { (this->*again)(); });
}

HRESULT WebViewShell::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    creation_failed(environment_attempts_, result, &WebViewShell::start_environment);
    return S_OK;
  }
  environment_ = environment;
  CoTaskText version;
  if (SUCCEEDED(environment_->get_BrowserVersionString(version.put())))
    window_port_.set_shell_version(narrow(version.get()));
  start_controller();
  return S_OK;
}

void WebViewShell::start_controller() {
  const HRESULT started = environment_->CreateCoreWebView2Controller(
      window_,
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [this](HRESULT done, ICoreWebView2Controller* controller) { return controller_ready(done, controller); })
          .Get());
  if (FAILED(started)) controller_ready(started, nullptr);
}

HRESULT WebViewShell::controller_ready(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    creation_failed(view_attempts_, result, &WebViewShell::start_controller);
    return S_OK;
  }
  controller_ = controller;
  if (const HRESULT got = controller_->get_CoreWebView2(&view_); FAILED(got) || view_ == nullptr)
    fail("the WebView2 view is missing", FAILED(got) ? got : E_POINTER);
  configure_view();
  connect_view_events();
  fit_view();
  controller_->put_IsVisible(TRUE);
  ComPtr<ICoreWebView2Controller2> painted;
  if (SUCCEEDED(
          controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(painted.GetAddressOf()))))
    painted->put_DefaultBackgroundColor(
        COREWEBVIEW2_COLOR{255, GetRValue(PAGE_BACKGROUND), GetGValue(PAGE_BACKGROUND), GetBValue(PAGE_BACKGROUND)});
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // The view is the window's only control: Tab past the page's last control (or Shift+Tab past its
  // first) comes back in at the other end instead of leaving the keyboard nowhere.
  EventRegistrationToken focus_token{};
  controller_->add_MoveFocusRequested(
      handler<ICoreWebView2MoveFocusRequestedEventHandler>(
          IID_ICoreWebView2MoveFocusRequestedEventHandler,
          [this](ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) {
            COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
            if (FAILED(args->get_Reason(&reason)) || reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) return S_OK;
            args->put_Handled(TRUE);
            post([this, reason] {
              if (controller_) controller_->MoveFocus(reason);
            });
            return S_OK;
          })
          .Get(),
      &focus_token);
  const std::wstring script = widen(bridge_script(WINDOW_LABEL, PageTransport::ChromeWebView));
  // The page loads once the bridge is in place for its first script.
  view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [this](HRESULT added, LPCWSTR) {
                            if (FAILED(added)) fail("the page's bridge cannot be installed", added);
                            const std::wstring start = widen(std::string(WEBVIEW_PAGE_ORIGIN) + "/index.html");
                            view_->Navigate(start.c_str());
                            return S_OK;
                          })
                          .Get());
  return S_OK;
}

void WebViewShell::configure_view() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(&settings))) return;
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  settings->put_AreDevToolsEnabled(automation_ == Automation::On ? TRUE : FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // Reload, print, find and the rest of the browser's own keys; older runtimes lack the switch.
  ComPtr<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.GetAddressOf()))))
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

void WebViewShell::connect_view_events() {
  EventRegistrationToken token{};
  const std::wstring filter = widen(std::string(WEBVIEW_PAGE_ORIGIN) + "/*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); })
          .Get(),
      &token);

  view_->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            CoTaskText source;
            CoTaskText text;
            if (FAILED(args->get_Source(source.put())) || FAILED(args->TryGetWebMessageAsString(text.put())))
              return S_OK;
            page_.page_message(narrow(source.get()), narrow(text.get()));
            return S_OK;
          })
          .Get(),
      &token);

  // The view shows the embedded page only; links to the web and mail go to the desktop's handler.
  view_->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                    IID_ICoreWebView2NavigationStartingEventHandler,
                                    [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                      CoTaskText uri;
                                      if (FAILED(args->get_Uri(uri.put()))) return args->put_Cancel(TRUE);
                                      const std::string url = narrow(uri.get());
                                      if (page_.is_page_address(url) && !refuses_navigation(url)) return S_OK;
                                      args->put_Cancel(TRUE);
                                      open_if_link(url);
                                      return S_OK;
                                    })
                                    .Get(),
                                &token);
  view_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                    IID_ICoreWebView2NewWindowRequestedEventHandler,
                                    [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                      args->put_Handled(TRUE);
                                      CoTaskText uri;
                                      if (FAILED(args->get_Uri(uri.put()))) return S_OK;
                                      open_if_link(narrow(uri.get()));
                                      return S_OK;
                                    })
                                    .Get(),
                                &token);

  view_->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler>(IID_ICoreWebView2ContentLoadingEventHandler,
                                                       [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                                         page_.page_replaced();
                                                         show_window(ShowCause::PageDrawing);
                                                         return S_OK;
                                                       })
          .Get(),
      &token);

  view_->add_ScriptDialogOpening(
      handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
          IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
            static_assert(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT == 0 && COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM == 1 &&
                          COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT == 2);
            COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
            args->get_Kind(&kind);
            if (!shown_as_message_box(script_dialog_of(kind))) return S_OK;
            // The box waits for the user: it is shown after the runtime's call has returned, which
            // waits for it through the dialog's deferral.
            CoTaskText message;
            args->get_Message(message.put());
            ComPtr<ICoreWebView2Deferral> deferral;
            if (FAILED(args->GetDeferral(&deferral))) return S_OK;
            ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> held(args);
            post([this, text = std::wstring(message.get()), held, deferral] {
              ::MessageBoxW(window_, text.c_str(), widen(WINDOW_TITLE).c_str(), MB_OK | MB_ICONINFORMATION);
              held->Accept();
              deferral->Complete();
            });
            return S_OK;
          })
          .Get(),
      &token);

  view_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                               IID_ICoreWebView2ProcessFailedEventHandler,
                               [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                 const ProcessFailure failure = read_process_failure(args);
                                 // GPU, utility and helper processes come back; only the browser
                                 // and the page's own renderer take the page with them.
                                 if (page_.process_failed(failure.process, process_failure_text(failure)))
                                   fail("the page could not be shown", HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
                                 return S_OK;
                               })
                               .Get(),
                           &token);
}

HRESULT WebViewShell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoTaskText uri;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(uri.put()))) return S_OK;
  const std::string url = narrow(uri.get());
  if (!page_.is_page_address(url)) return S_OK;
  const PageAnswer answer = files_.answer(page_path(WEBVIEW_PAGE_ORIGIN, url));
  ComPtr<IStream> stream;
  std::wstring headers;
  if (answer.status == 200) {
    stream.Attach(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    headers = L"Content-Type: " + widen(answer.content_type);
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment_->CreateWebResourceResponse(stream.Get(), answer.status, widen(answer.reason).c_str(), headers.c_str(),
                                          &response);
  return args->put_Response(response.Get());
}

void WebViewShell::show_window(ShowCause cause) {
  if (showing_.on(cause) != ShowStep::Show) return;
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
  ::SetForegroundWindow(window_);
}

void WebViewShell::fit_view() {
  if (!controller_) return;
  RECT bounds{};
  ::GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void WebViewShell::evaluate(const std::string& script, std::function<void()> done) {
  if (!view_) {
    if (done) done();
    return;
  }
  run_script(widen(script), std::move(done), 0);
}

// A script the runtime refuses (during a navigation, or for a moment under load) never calls its
// completion: it is run again, so the answer or the records it carries still reach the page, and
// when it is given up its completion runs all the same, so the deliveries after it never stall.
void WebViewShell::run_script(std::wstring script, std::function<void()> done, int refusals) {
  auto completion = std::make_shared<std::function<void()>>(std::move(done));
  const HRESULT started = view_->ExecuteScript(
      script.c_str(),
      handler<ICoreWebView2ExecuteScriptCompletedHandler>(IID_ICoreWebView2ExecuteScriptCompletedHandler, [completion](
                                                                                                              HRESULT,
                                                                                                              LPCWSTR) {
        if (*completion) (*completion)();
        return S_OK;
      }).Get());
  if (SUCCEEDED(started)) return;
  const auto delay = refused_script_retry(refusals + 1);
  log_line("the view refused a script (" + hresult_text(static_cast<std::uint32_t>(started)) + ")" +
           (delay ? "; running it again" : ""));
  if (!delay) {
    if (*completion) (*completion)();
    return;
  }
  post_after(*delay, [this, script = std::move(script), completion, refusals] {
    run_script(script, std::move(*completion), refusals + 1);
  });
}

void WebViewShell::post(std::function<void()> job) { queue_.post(std::move(job)); }

void WebViewShell::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  queue_.post_after(delay, std::move(job));
}

// The browser is started after the runtime's call has returned: starting a program can take a
// while, and the runtime's callbacks must not wait for it.
void WebViewShell::open_if_link(const std::string& url) {
  if (is_external_link(url) && link_may_open(url)) post([this, url] { open_externally(url); });
}

void WebViewShell::open_externally(const std::string& url) {
  if (auto opened = installer::windows::open_url(url); !opened) log_line("cannot open " + url);
}

LRESULT CALLBACK WebViewShell::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WebViewShell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr || shell->window_ == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return shell->handle(message, wparam, lparam);
}

LRESULT WebViewShell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (queue_.handle(message, wparam)) return 0;
  switch (message) {
    case WM_SIZE:
      // A minimised window keeps the view's last size, so restoring it shows the page at once.
      if (wparam != SIZE_MINIMIZED) fit_view();
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_GETMINMAXINFO: {
      // Maximised, the popup fills the work area of the monitor it is on, not the whole monitor.
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const MaximisedFrame frame = maximised_frame(screen_rect(monitor.rcMonitor), screen_rect(monitor.rcWork));
        limits->ptMaxPosition = {frame.position.x, frame.position.y};
        limits->ptMaxSize = {frame.size.width, frame.size.height};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY:
      // The view is closed first, so the runtime lets go of the view's data folder and a copy
      // started a moment later gets its window.
      end_with_window([this] {
        if (controller_) controller_->Close();
      });
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace host
