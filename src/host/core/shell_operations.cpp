/*
 * Answers the shell requests the page makes by name. find_shell_operation() looks the name up in a
 * constant table, and run_shell_operation() checks the window label where the entry calls for one,
 * then runs the entry's handler against the WindowPort. Handlers keep no state: each acts on the
 * port, reads it or gives a fixed value. The permission list comes from the same table, so a new
 * entry adds its name there as well.
 */
#include "host/core/shell_operations.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "common/text.hpp"
#include "host/core/main_window.hpp"

namespace host {

namespace {

// A scale as a number: a whole one as an integer (2), any other as it is (1.5, 1.25).
Json scale_json(double scale) {
  // The cast drops the fraction: 2.0 becomes 2 and compares equal, so the page gets 2, while 1.5
  // becomes 1, differs and stays a double. Without the integer form the JSON text would read 2.0.
  // The scale must fit a long long, since the cast is undefined beyond that.
  const double whole = static_cast<double>(static_cast<long long>(scale));
  if (whole == scale) return Json(static_cast<long long>(scale));
  return Json(scale);
}

using enum ShellTarget;

// Actions have no result, so they answer null. The return type Answer is also what lets the action
// lambdas omit theirs; a handler returning Json directly must spell out Answer to match
// ShellHandler.
Answer done() { return Json(nullptr); }

// The window is created maximisable and minimisable and never above others, and nothing changes
// that. Each handler is a plain function: a table entry needs one.
constexpr ShellOperation SHELL_OPERATIONS[] = {
    // operations on the page's own window
    {"window:close", Window,
     [](WindowPort& w, const Arguments&) {
       w.close();
       return done();
     }},
    {"window:minimize", Window,
     [](WindowPort& w, const Arguments&) {
       w.minimize();
       return done();
     }},
    {"window:focus", Window,
     [](WindowPort& w, const Arguments&) {
       w.focus();
       return done();
     }},
    {"window:start_move", Window,
     [](WindowPort& w, const Arguments&) {
       w.start_move();
       return done();
     }},
    {"window:toggle_maximize", Window,
     [](WindowPort& w, const Arguments&) {
       w.toggle_maximize();
       return done();
     }},
    // read-only window queries
    {"window:title", Window, [](WindowPort& w, const Arguments&) -> Answer { return Json(w.title()); }},
    {"window:inner_size", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenSize size = w.inner_size();
       return size_json(size.width, size.height);
     }},
    {"window:outer_size", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenRect frame = w.outer_frame();
       return size_json(frame.width, frame.height);
     }},
    {"window:inner_position", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenPoint origin = w.inner_position();
       return point_json(origin.x, origin.y);
     }},
    {"window:outer_position", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenRect frame = w.outer_frame();
       return point_json(frame.x, frame.y);
     }},
    {"window:scale_factor", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return scale_json(w.scale_factor()); }},
    {"window:theme", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(theme_name(w.prefers_dark(), w.toolkit_theme())); }},
    {"window:is_fullscreen", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().fullscreen); }},
    {"window:is_maximized", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().maximized); }},
    {"window:is_minimized", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().minimized); }},
    {"window:is_focused", Window, [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().focused); }},
    {"window:is_decorated", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().decorated); }},
    {"window:is_resizable", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().resizable); }},
    {"window:is_visible", Window, [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().visible); }},
    {"window:is_enabled", Window, [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().enabled); }},
    {"window:is_closable", Window, [](WindowPort& w, const Arguments&) -> Answer { return Json(w.states().closable); }},
    {"window:is_maximizable", Window, [](WindowPort&, const Arguments&) -> Answer { return Json(true); }},
    {"window:is_minimizable", Window, [](WindowPort&, const Arguments&) -> Answer { return Json(true); }},
    {"window:is_always_on_top", Window, [](WindowPort&, const Arguments&) -> Answer { return Json(false); }},
    {"window:current_monitor", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return monitor_json(w.current_monitor()); }},
    {"window:primary_monitor", Window,
     [](WindowPort& w, const Arguments&) -> Answer { return monitor_json(w.primary_monitor()); }},
    {"window:available_monitors", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       // Starting from an explicit array makes a display with no monitors answer [] rather than
       // null. An empty entry stays in the list as null, so positions keep the port's order.
       Json list = Json::array();
       for (const auto& monitor : w.monitors()) list.push_back(monitor_json(monitor));
       return list;
     }},
    {"window:monitor_from_point", Window,
     [](WindowPort& w, const Arguments& args) -> Answer {
       // Both coordinates are checked before any monitor is read; when both are bad, the page
       // hears only about x.
       auto x = args.number("x");
       if (!x) return fail(x.error());
       auto y = args.number("y");
       if (!y) return fail(y.error());
       // Empty entries are skipped, and where monitors overlap, as when mirrored, the first in the
       // port's order wins. A point on no monitor falls through to null.
       for (const auto& monitor : w.monitors())
         if (monitor && monitor_holds(monitor->area, *x, *y)) return monitor_json(monitor);
       return Json(nullptr);
     }},
    {"window:cursor_position", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenPoint at = w.cursor_position();
       return point_json(at.x, at.y);
     }},
    {"window:get_all_windows", Window,
     [](WindowPort&, const Arguments&) -> Answer { return Json::array({WINDOW_LABEL}); }},
    // read-only webview queries
    {"webview:get_all_webviews", Window,
     [](WindowPort&, const Arguments&) -> Answer {
       // The outer braces are the array's element list and the inner ones a single object, so the
       // answer is an array holding one object.
       return Json::array({{{"label", WINDOW_LABEL}, {"windowLabel", WINDOW_LABEL}}});
     }},
    {"webview:position", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenRect area = w.view_area();
       return point_json(area.x, area.y);
     }},
    {"webview:size", Window,
     [](WindowPort& w, const Arguments&) -> Answer {
       const ScreenRect area = w.view_area();
       return size_json(area.width, area.height);
     }},
    // application information
    {"app:name", Application,
     [](WindowPort&, const Arguments&) -> Answer { return Json(build_settings::PRODUCT_NAME); }},
    {"app:version", Application, [](WindowPort&, const Arguments&) -> Answer { return Json(build_settings::VERSION); }},
    {"app:identifier", Application,
     [](WindowPort&, const Arguments&) -> Answer { return Json(build_settings::IDENTIFIER); }},
    {"app:shell_version", Application,
     [](WindowPort& w, const Arguments&) -> Answer { return Json(w.shell_version()); }},
    {"app:supports_multiple_windows", Application, [](WindowPort&, const Arguments&) -> Answer { return Json(false); }},
};

}  // namespace

std::span<const ShellOperation> shell_operations() { return SHELL_OPERATIONS; }

std::vector<std::string_view> shell_permissions() {
  std::vector<std::string_view> names;
  for (const auto& operation : SHELL_OPERATIONS) names.push_back(operation.name);
  return names;
}

// Names match exactly, case included. An unknown name gives null, which the caller must rule out
// before run_shell_operation(), as that takes a reference. The pointer leads into the constant
// table and never dangles.
const ShellOperation* find_shell_operation(std::string_view name) {
  const auto* it = std::find_if(std::begin(SHELL_OPERATIONS), std::end(SHELL_OPERATIONS),
                                [&](const ShellOperation& operation) { return operation.name == name; });
  return it == std::end(SHELL_OPERATIONS) ? nullptr : it;
}

Answer run_shell_operation(WindowPort& window, const ShellOperation& operation, const Arguments& args) {
  // The label comes first so that a request for another window touches nothing: window:close with
  // a foreign label fails before close() is called. Application entries need no label, and one
  // sent along is ignored.
  if (operation.target == ShellTarget::Window) {
    auto label = args.text("label");
    if (!label) return fail(label.error());
    if (*label != WINDOW_LABEL) return fail("window not found: " + *label);
  }
  return operation.run(window, args);
}

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }

Json monitor_json(const std::optional<MonitorFacts>& monitor) {
  if (!monitor) return nullptr;
  // A monitor without a model keeps its name key, holding null. Both branches are wrapped in Json
  // because the conditional needs one common type.
  return {{"name", monitor->model ? Json(*monitor->model) : Json(nullptr)},
          {"size", size_json(monitor->area.width, monitor->area.height)},
          {"position", point_json(monitor->area.x, monitor->area.y)},
          {"scaleFactor", scale_json(monitor->scale_factor)}};
}

bool monitor_holds(const ScreenRect& area, double x, double y) {
  // With two 1920-wide monitors side by side from x = 0, x = 1920 fails on the first (1920 < 1920)
  // and holds on the second, while 1919.5 is still on the first.
  return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

std::string_view theme_name(bool prefer_dark, std::string_view gtk_theme) {
  // The name is lowercased and searched anywhere, so Adwaita-dark counts as dark. An empty name is
  // light unless the preference says dark.
  const bool dark = prefer_dark || ascii_lower(gtk_theme).find("dark") != std::string::npos;
  return dark ? "dark" : "light";
}

}  // namespace host
