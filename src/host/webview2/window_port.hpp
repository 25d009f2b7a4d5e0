#pragma once
// The window "main" as the shell operations see it, over Win32.
#include <windows.h>

#include <string>

#include "host/core/shell_operations.hpp"

namespace host {

class Win32WindowPort final : public WindowPort {
 public:
  void attach(HWND window) { window_ = window; }
  // The runtime's version, once the environment is there.
  void set_shell_version(std::string version) { shell_version_ = std::move(version); }

  void close() override;
  void minimize() override;
  void focus() override;
  void start_move() override;
  void toggle_maximize() override;

  std::string title() const override;
  ScreenSize inner_size() const override;
  ScreenRect outer_frame() const override;
  ScreenPoint inner_position() const override;
  double scale_factor() const override;
  bool prefers_dark() const override;
  std::string toolkit_theme() const override { return ""; }
  WindowStates states() const override;
  std::optional<MonitorFacts> current_monitor() const override;
  std::optional<MonitorFacts> primary_monitor() const override;
  std::vector<std::optional<MonitorFacts>> monitors() const override;
  ScreenPoint cursor_position() const override;
  ScreenRect view_area() const override;
  std::string shell_version() const override { return shell_version_; }

 private:
  HWND window_ = nullptr;
  std::string shell_version_;
};

// A Win32 rectangle as the core's.
ScreenRect screen_rect(const RECT& r);

// A monitor's DPI: its own from Windows 8.1 on, the system's before.
UINT monitor_dpi(HMONITOR monitor);

// The window's scale: its DPI over 96 (1.5 at 144 DPI), at least 1.
double window_scale(HWND window);

}  // namespace host
