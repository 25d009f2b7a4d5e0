/*
 * Reads the window's state from GTK and GDK and carries out the changes asked of it. Nothing but
 * the last mouse press is remembered here; each query asks the toolkit again, so answers follow
 * changes made by the window manager. `attach` has to come before any other call that uses the
 * window or view, and calls belong on the GTK thread. Before the window is realized it has no
 * GdkWindow, and the queries that need one then answer with zeros, cleared flags or no monitor.
 */
#include "host/gtk/window_port.hpp"

namespace host {

namespace {

// GDK gives the area in application pixels and the scale separately: a 3840x2160 panel at scale 2
// is reported as 1920x1080 with factor 2.0. A monitor without a model name keeps its other facts.
std::optional<MonitorFacts> monitor_facts(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorFacts{model ? std::optional<std::string>(model) : std::nullopt,
                      {area.x, area.y, area.width, area.height},
                      static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

GdkDevice* pointer_of(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

void GtkWindowPort::remember_press(const GdkEventButton& event) {
  // On a double click GTK sends an extra event after the second ordinary press. Skipping it keeps
  // the record to real presses.
  if (event.type != GDK_BUTTON_PRESS) return;
  last_press_ = {event.button, event.time};
}

// This is a request, like a click on a close button. The window is destroyed later from the main
// loop, and that is where `Shell` ends the process.
void GtkWindowPort::close() { gtk_window_close(window_); }
void GtkWindowPort::minimize() { gtk_window_iconify(window_); }
void GtkWindowPort::focus() { gtk_window_present(window_); }

// Continues the remembered press as a window move run by the window manager. It needs a realized
// window.
void GtkWindowPort::start_move() {
  // The press may already be over by the time the page's message arrives; a move started then
  // would follow the pointer with no button held.
  GdkWindow* window = gdk_window();
  GdkDevice* pointer = pointer_of(gdk_window_get_display(window));
  if (pointer == nullptr) return;
  GdkModifierType state{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &state);
  // The mask selects the button that began the press. After a press of button 1, holding just
  // button 2 leaves the masked state at zero and no move starts.
  const guint mask = last_press_.button == 1   ? GDK_BUTTON1_MASK
                     : last_press_.button == 2 ? GDK_BUTTON2_MASK
                                               : GDK_BUTTON3_MASK;
  if ((static_cast<guint>(state) & mask) == 0) return;
  gint x = 0, y = 0;
  // The drag starts from the pointer's present place in root coordinates, since it may have
  // travelled since the press.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The button and time are those of the original press, which lets the window manager tie the
  // move to it.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), x, y, last_press_.time);
}

void GtkWindowPort::toggle_maximize() {
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

std::string GtkWindowPort::title() const {
  const gchar* title = gtk_window_get_title(window_);
  return title ? title : "";
}

// Sizes are in application pixels: a width of 400 at scale factor 2 covers 800 device pixels.
ScreenSize GtkWindowPort::inner_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {width, height};
}

// Includes the window manager's frame where there is one, whereas `inner_position` gives the
// origin of the window's own area.
ScreenRect GtkWindowPort::outer_frame() const {
  GdkRectangle frame{};
  if (GdkWindow* window = gdk_window()) gdk_window_get_frame_extents(window, &frame);
  return {frame.x, frame.y, frame.width, frame.height};
}

ScreenPoint GtkWindowPort::inner_position() const {
  int x = 0, y = 0;
  if (GdkWindow* window = gdk_window()) gdk_window_get_origin(window, &x, &y);
  return {x, y};
}

double GtkWindowPort::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

bool GtkWindowPort::prefers_dark() const {
  // `g_object_get` writes a whole `gboolean`, which is wider than `bool`, so the variable must
  // have GLib's type.
  gboolean prefer_dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  return prefer_dark;
}

std::string GtkWindowPort::toolkit_theme() const {
  // `g_object_get` hands out a copy of the string, which is freed here after the return value is
  // built.
  g_autofree gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  return theme ? theme : "";
}

WindowStates GtkWindowPort::states() const {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* window = gdk_window();
  const GdkWindowState state = window ? gdk_window_get_state(window) : GdkWindowState{};
  return {.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0,
          .maximized = static_cast<bool>(gtk_window_is_maximized(window_)),
          .minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
          .focused = static_cast<bool>(gtk_window_is_active(window_)),
          .decorated = static_cast<bool>(gtk_window_get_decorated(window_)),
          .resizable = static_cast<bool>(gtk_window_get_resizable(window_)),
          .visible = static_cast<bool>(gtk_widget_get_visible(widget)),
          .enabled = static_cast<bool>(gtk_widget_get_sensitive(widget)),
          .closable = static_cast<bool>(gtk_window_get_deletable(window_))};
}

std::optional<MonitorFacts> GtkWindowPort::current_monitor() const {
  GdkWindow* window = gdk_window();
  return monitor_facts(window ? gdk_display_get_monitor_at_window(display(), window) : nullptr);
}

std::optional<MonitorFacts> GtkWindowPort::primary_monitor() const {
  // GDK may have no primary monitor configured, in which case the result is empty.
  return monitor_facts(gdk_display_get_primary_monitor(display()));
}

std::vector<std::optional<MonitorFacts>> GtkWindowPort::monitors() const {
  GdkDisplay* shown_on = display();
  const int count = gdk_display_get_n_monitors(shown_on);
  std::vector<std::optional<MonitorFacts>> all;
  all.reserve(static_cast<std::size_t>(count));
  // A null monitor still takes a slot, so positions in the list match GDK's monitor numbers.
  for (int i = 0; i < count; ++i) all.push_back(monitor_facts(gdk_display_get_monitor(shown_on, i)));
  return all;
}

ScreenPoint GtkWindowPort::cursor_position() const {
  int x = 0, y = 0;
  if (GdkDevice* pointer = pointer_of(display())) gdk_device_get_position(pointer, nullptr, &x, &y);
  return {x, y};
}

// The position is relative to the window, not to the screen.
ScreenRect GtkWindowPort::view_area() const {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
  return {allocation.x, allocation.y, allocation.width, allocation.height};
}

std::string GtkWindowPort::shell_version() const {
  // These functions report the library loaded at run time, which can differ from the headers used
  // for the build. Parts 2, 44 and 1 give "2.44.1".
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace host
