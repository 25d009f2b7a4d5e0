/*
 * Answers named questions about the window, its view and its monitors as JSON. `window_query`
 * gathers the GDK handles and state flags once, then compares the name with one entry after
 * another, and the first match returns. It reads from the toolkit and changes nothing, so
 * questions can come in any order, but they belong on the GTK thread and need a live window. A
 * name that matches nothing ends in an error at the bottom.
 */
#include "host/gtk/window_queries.hpp"

#include "host/core/shell_queries.hpp"
#include "host/gtk/main_window.hpp"

namespace host {

namespace {

// The null check lets callers pass GDK's result straight in, including the null that stands for no
// monitor.
std::optional<MonitorFacts> monitor_facts(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorFacts{model ? std::optional<std::string>(model) : std::nullopt,
                      {area.x, area.y, area.width, area.height},
                      gdk_monitor_get_scale_factor(monitor)};
}

}  // namespace

// Asks the loaded library, not the build's headers, so an updated WebKitGTK shows its new number
// without a rebuild.
std::string webkit_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// `name` must match in full, prefix and case included. `args` matters just to the lookup by point,
// and `view` to the two questions about the webview's area.
Answer window_query(GtkWindow* window, WebKitWebView* view, std::string_view name, const Arguments& args) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // An unrealized window has no GdkWindow. Its flags are then empty, so fullscreen and minimized
  // both come out false.
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  // A window without a title gives an empty string, as a null pointer cannot become JSON text.
  if (name == "window:title") return Json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (name == "window:inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_json(width, height);
  }
  if (name == "window:outer_size" || name == "window:outer_position") {
    // One call supplies both answers. A frame at 100,50 measuring 800x600 gives 800 and 600 for
    // the size, 100 and 50 for the position.
    GdkRectangle frame{};
    if (gdk_window) gdk_window_get_frame_extents(gdk_window, &frame);
    return name == "window:outer_size" ? size_json(frame.width, frame.height) : point_json(frame.x, frame.y);
  }
  if (name == "window:inner_position") {
    int x = 0, y = 0;
    // Without a GdkWindow the call is skipped and the answer is 0,0 instead of an error.
    if (gdk_window) gdk_window_get_origin(gdk_window, &x, &y);
    return point_json(x, y);
  }
  if (name == "window:scale_factor") return Json(gtk_widget_get_scale_factor(widget));
  if (name == "window:theme") {
    // Both settings are fetched in one call. The flag needs GLib's wider `gboolean`, and the theme
    // name arrives as a copy that this scope frees.
    gboolean prefer_dark = FALSE;
    g_autofree gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    return Json(theme_name(prefer_dark, theme ? theme : ""));
  }
  if (name == "window:is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (name == "window:is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "window:is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (name == "window:is_focused") return Json(static_cast<bool>(gtk_window_is_active(window)));
  if (name == "window:is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (name == "window:is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (name == "window:is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(widget)));
  if (name == "window:is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  if (name == "window:is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(window)));
  // The window is created maximisable and minimisable and never above others, and nothing changes that.
  if (name == "window:is_maximizable" || name == "window:is_minimizable") return Json(true);
  if (name == "window:is_always_on_top") return Json(false);
  if (name == "window:current_monitor")
    return monitor_json(monitor_facts(gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr));
  if (name == "window:primary_monitor") return monitor_json(monitor_facts(gdk_display_get_primary_monitor(display)));
  if (name == "window:available_monitors") {
    // Starting from an explicit array makes the answer an empty list when there are no monitors.
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(monitor_facts(gdk_display_get_monitor(display, i))));
    return list;
  }
  if (name == "window:monitor_from_point") {
    // The coordinates are checked in turn, so if both are bad the caller hears about `x`.
    auto x = args.number("x");
    if (!x) return fail(x.error());
    auto y = args.number("y");
    if (!y) return fail(y.error());
    // The first monitor that holds the point wins, so for mirrored screens it is the one with the
    // lower number. With two 1920x1080 monitors side by side, the point 2000,100 lies past the
    // first and is found on the second, which starts at 1920.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      auto monitor = monitor_facts(gdk_display_get_monitor(display, i));
      if (monitor && monitor_holds(monitor->area, *x, *y)) return monitor_json(monitor);
    }
    // A point outside every monitor is a valid question with a null answer, unlike a missing
    // coordinate, which fails.
    return Json(nullptr);
  }
  if (name == "window:cursor_position") {
    // A display may have no seat, and a seat no pointer; either way the position stays 0,0.
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return point_json(x, y);
  }
  // The program has one window holding one view, so both lists are fixed and use the same label.
  if (name == "window:get_all_windows") return Json::array({WINDOW_LABEL});
  if (name == "webview:get_all_webviews")
    return Json::array({{{"label", WINDOW_LABEL}, {"windowLabel", WINDOW_LABEL}}});
  // The allocation is measured inside the window, so the position is an offset from the window's
  // corner, not a place on the screen.
  if (name == "webview:position" || name == "webview:size") {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    return name == "webview:size" ? size_json(allocation.width, allocation.height)
                                  : point_json(allocation.x, allocation.y);
  }
  // The error repeats the name that was asked for, so the caller can tell which question was
  // turned down.
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace host
