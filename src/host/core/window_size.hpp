#pragma once
// The window's size at the desktop's text scale. The page is laid out for 800 x 600 CSS pixels, and
// the webview enlarges CSS pixels by the text scale (GNOME's "Large Text" is 1.25): the window grows
// by the same factor so the page keeps its layout and the text is as large as the user asked. Where
// that window would not fit the monitor's work area it shrinks to fit, and the page is zoomed out by
// the same factor, so it still holds the whole 800 x 600 layout.
#include <optional>

namespace host {

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowFit {
  WindowSize window;       // logical pixels
  double page_zoom = 1.0;  // applied on top of the webview's own text scale; 1 unless shrunk to fit
};

// The desktop's text scale from the screen resolution the toolkit reports (96 dpi is 1); an unset
// or nonsensical resolution is 1.
double text_scale_from_dpi(double dpi);

// `work_area` is the monitor's area for windows in logical pixels, when it is known.
WindowFit fit_window(double text_scale, std::optional<WindowSize> work_area);

}  // namespace host
