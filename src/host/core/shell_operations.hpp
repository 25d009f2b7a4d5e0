#pragma once
// The shell's own operations that the page may ask for (window:close, window:inner_size,
// app:version, ...), in one table of name and handler: the page's permission list is the table's
// names. The handlers decide the answers from plain facts that the window backend reads from its
// toolkit through WindowPort.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/command_router.hpp"

namespace host {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

struct MonitorFacts {
  std::optional<std::string> model;
  ScreenRect area;
  double scale_factor = 1;  // device pixels per logical pixel: 1.5 at 150 %
};

struct WindowStates {
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool decorated = false;
  bool resizable = false;
  bool visible = false;
  bool enabled = false;
  bool closable = false;
};

// What the window backend does and tells for the shell operations, on the main thread.
class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void focus() = 0;
  // Continues the last press on the page as a window move, if its button is still held.
  virtual void start_move() = 0;
  virtual void toggle_maximize() = 0;

  virtual std::string title() const = 0;
  virtual ScreenSize inner_size() const = 0;
  // The window with its frame, as the desktop places it.
  virtual ScreenRect outer_frame() const = 0;
  virtual ScreenPoint inner_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool prefers_dark() const = 0;
  virtual std::string toolkit_theme() const = 0;
  virtual WindowStates states() const = 0;
  virtual std::optional<MonitorFacts> current_monitor() const = 0;
  virtual std::optional<MonitorFacts> primary_monitor() const = 0;
  // Every monitor of the display, in the desktop's order.
  virtual std::vector<std::optional<MonitorFacts>> monitors() const = 0;
  virtual ScreenPoint cursor_position() const = 0;
  // The view's place inside the window.
  virtual ScreenRect view_area() const = 0;
  // The webview's version as "major.minor.micro".
  virtual std::string shell_version() const = 0;
};

// Whether an operation names the page's window by its `label` argument.
enum class ShellTarget { Application, Window };

using ShellHandler = Answer (*)(WindowPort& window, const Arguments& args);

// One operation the page may ask for. An entry without its handler does not compile.
struct ShellOperation {
  consteval ShellOperation(std::string_view operation_name, ShellTarget operation_target, ShellHandler handler)
      : name(operation_name), target(operation_target), run(handler) {
    if (handler == nullptr) throw "a shell operation needs its handler";
  }

  std::string_view name;
  ShellTarget target;
  ShellHandler run;
};

std::span<const ShellOperation> shell_operations();
// The names the page may ask for: the table's, in its order.
std::vector<std::string_view> shell_permissions();
const ShellOperation* find_shell_operation(std::string_view name);

// Runs a granted operation. A window operation first checks its label: a missing one is refused
// as an argument, another window's as "window not found: {label}".
Answer run_shell_operation(WindowPort& window, const ShellOperation& operation, const Arguments& args);

Json size_json(int width, int height);
Json point_json(int x, int y);
// {name, size, position, scaleFactor}; null for no monitor.
Json monitor_json(const std::optional<MonitorFacts>& monitor);
// Whether the point lies on the monitor; its right and bottom edges belong to the next one.
bool monitor_holds(const ScreenRect& area, double x, double y);
// "dark" when the desktop prefers dark or its GTK theme's name says so, else "light".
std::string_view theme_name(bool prefer_dark, std::string_view gtk_theme);

}  // namespace host
