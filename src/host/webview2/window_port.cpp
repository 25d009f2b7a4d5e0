#include "host/webview2/window_port.hpp"

#include "installer/windows/wide.hpp"

namespace host {

namespace {

std::optional<MonitorFacts> monitor_facts(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const UINT dpi_x = monitor_dpi(monitor);
  return MonitorFacts{installer::windows::narrow(info.szDevice), screen_rect(info.rcMonitor),
                      dpi_x >= 96 ? static_cast<double>(dpi_x) / 96.0 : 1.0};
}

}  // namespace

ScreenRect screen_rect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

UINT monitor_dpi(HMONITOR monitor) {
  // GetDpiForMonitor lives in shcore.dll from Windows 8.1 on; without it (Windows 7) the system's
  // DPI is every monitor's.
  if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
    using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    if (auto get =
            reinterpret_cast<DpiForMonitor>(reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))) {
      UINT dpi_x = 96;
      UINT dpi_y = 96;
      if (SUCCEEDED(get(monitor, 0, &dpi_x, &dpi_y)) && dpi_x > 0) return dpi_x;  // MDT_EFFECTIVE_DPI
    }
  }
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

double window_scale(HWND window) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  // Looked up once and kept. Where user32.dll lacks the function, every window counts as 96 DPI,
  // scale 1.
  static const auto get = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get ? get(window) : 96;
  // GetDpiForWindow returns 0 for an invalid window, which also ends as scale 1.
  return dpi >= 96 ? static_cast<double>(dpi) / 96.0 : 1.0;
}

void Win32WindowPort::close() { ::PostMessageW(window_, WM_CLOSE, 0, 0); }
void Win32WindowPort::minimize() { ::ShowWindow(window_, SW_MINIMIZE); }
void Win32WindowPort::focus() { ::SetForegroundWindow(window_); }

void Win32WindowPort::start_move() {
  // The press may already be over by the time the page's message arrives; a move started then
  // would follow the pointer with no button held.
  const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  // The high bit means the button is down now. GetAsyncKeyState reads the physical buttons, hence
  // the swap test above.
  if ((::GetAsyncKeyState(primary) & 0x8000) == 0) return;
  // The view holds the mouse; the system's move loop takes over from a press on the caption.
  ::ReleaseCapture();
  ::PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void Win32WindowPort::toggle_maximize() { ::ShowWindow(window_, ::IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE); }

std::string Win32WindowPort::title() const {
  // Room for 255 characters and the terminator; a longer title is cut.
  wchar_t text[256] = {};
  ::GetWindowTextW(window_, text, 256);
  return installer::windows::narrow(text);
}

ScreenSize Win32WindowPort::inner_size() const {
  RECT r{};
  ::GetClientRect(window_, &r);
  return {r.right - r.left, r.bottom - r.top};
}

ScreenRect Win32WindowPort::outer_frame() const {
  RECT r{};
  ::GetWindowRect(window_, &r);
  return screen_rect(r);
}

ScreenPoint Win32WindowPort::inner_position() const {
  POINT origin{0, 0};
  ::ClientToScreen(window_, &origin);
  return {origin.x, origin.y};
}

double Win32WindowPort::scale_factor() const { return window_scale(window_); }

bool Win32WindowPort::prefers_dark() const {
  // Preset to light, so a missing or unreadable value means light and only a stored 0 means dark.
  DWORD light = 1;
  DWORD size = sizeof light;
  ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return light == 0;
}

WindowStates Win32WindowPort::states() const {
  // WS_CAPTION consists of two bits, one of them the plain border, so the test below compares
  // both; a non-zero test would take a bare border for a caption.
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
  return {.fullscreen = false,
          .maximized = ::IsZoomed(window_) != FALSE,
          .minimized = ::IsIconic(window_) != FALSE,
          .focused = ::GetForegroundWindow() == window_,
          .decorated = (style & WS_CAPTION) == WS_CAPTION,
          .resizable = (style & WS_THICKFRAME) != 0,
          .visible = ::IsWindowVisible(window_) != FALSE,
          .enabled = ::IsWindowEnabled(window_) != FALSE,
          .closable = true};
}

std::optional<MonitorFacts> Win32WindowPort::current_monitor() const {
  // A window that lies on no monitor gives a null handle here, and so an empty result.
  return monitor_facts(::MonitorFromWindow(window_, MONITOR_DEFAULTTONULL));
}

std::optional<MonitorFacts> Win32WindowPort::primary_monitor() const {
  // The primary monitor holds the point 0,0 of the virtual screen.
  return monitor_facts(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::vector<std::optional<MonitorFacts>> Win32WindowPort::monitors() const {
  std::vector<std::optional<MonitorFacts>> all;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
        // The vector comes in through the LPARAM because a capturing lambda cannot serve as a
        // Win32 callback. The enumeration finishes before the outer call returns, so the pointer
        // stays valid. A monitor that cannot be read keeps its place as an empty entry.
        reinterpret_cast<std::vector<std::optional<MonitorFacts>>*>(list)->push_back(monitor_facts(monitor));
        // FALSE would end the enumeration after this monitor.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

ScreenPoint Win32WindowPort::cursor_position() const {
  POINT at{0, 0};
  ::GetCursorPos(&at);
  return {at.x, at.y};
}

ScreenRect Win32WindowPort::view_area() const {
  RECT r{};
  ::GetClientRect(window_, &r);
  return screen_rect(r);
}

}  // namespace host
