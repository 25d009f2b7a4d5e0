#pragma once
// The window "main" as the shell operations see it: GTK's current facts about it, its monitors and
// its view, and the operations that change it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/core/shell_operations.hpp"

namespace host {

class GtkWindowPort final : public WindowPort {
 public:
  // The shell holds both for as long as the port lives.
  void attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
  }
  // The last press on the page, which a window move continues.
  void remember_press(const GdkEventButton& event);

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
  std::string toolkit_theme() const override;
  WindowStates states() const override;
  std::optional<MonitorFacts> current_monitor() const override;
  std::optional<MonitorFacts> primary_monitor() const override;
  std::vector<std::optional<MonitorFacts>> monitors() const override;
  ScreenPoint cursor_position() const override;
  ScreenRect view_area() const override;
  std::string shell_version() const override;

 private:
  GdkWindow* gdk_window() const { return gtk_widget_get_window(GTK_WIDGET(window_)); }
  GdkDisplay* display() const { return gtk_widget_get_display(GTK_WIDGET(window_)); }

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  struct Press {
    guint button = 1;
    guint32 time = GDK_CURRENT_TIME;
  } last_press_;
};

}  // namespace host
