#pragma once
// Where the window opens and what it fills when maximised, from the monitor's rectangles and DPI:
// pure functions, so the Windows window only reads the facts and applies the answer.
#include "host/core/shell_operations.hpp"

namespace host {

// The DPI at which a device-independent pixel is one pixel.
inline constexpr unsigned STANDARD_DPI = 96;

// `dips` device-independent pixels at `dpi`, rounded to the nearest pixel as Windows' MulDiv does
// (halves away from zero); a DPI of 0 counts as STANDARD_DPI.
int pixels_at_dpi(int dips, unsigned dpi);

// The window's frame when it opens: WINDOW_WIDTH x WINDOW_HEIGHT device-independent pixels at the
// monitor's own `dpi`, centred on the monitor's work area.
ScreenRect opening_frame(const ScreenRect& work_area, unsigned dpi);

// A window without a caption, maximised, would cover the whole monitor, taskbar and all; it fills
// the monitor's work area instead, as a captioned window does. The position is relative to the
// monitor's own origin, as the system's maximise limits take it.
struct MaximisedFrame {
  ScreenPoint position;
  ScreenSize size;
};
MaximisedFrame maximised_frame(const ScreenRect& monitor, const ScreenRect& work_area);

}  // namespace host
