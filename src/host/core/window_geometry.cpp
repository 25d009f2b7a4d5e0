#include "host/core/window_geometry.hpp"

#include <cstdint>

#include "host/core/main_window.hpp"

namespace host {

int pixels_at_dpi(int dips, unsigned dpi) {
  const std::int64_t scale = dpi == 0 ? STANDARD_DPI : dpi;
  const std::int64_t product = static_cast<std::int64_t>(dips) * scale;
  const std::int64_t half = STANDARD_DPI / 2;
  return static_cast<int>((product + (product < 0 ? -half : half)) / STANDARD_DPI);
}

ScreenRect opening_frame(const ScreenRect& work_area, unsigned dpi) {
  const int width = pixels_at_dpi(WINDOW_WIDTH, dpi);
  const int height = pixels_at_dpi(WINDOW_HEIGHT, dpi);
  return {work_area.x + (work_area.width - width) / 2, work_area.y + (work_area.height - height) / 2, width, height};
}

MaximisedFrame maximised_frame(const ScreenRect& monitor, const ScreenRect& work_area) {
  return {{work_area.x - monitor.x, work_area.y - monitor.y}, {work_area.width, work_area.height}};
}

}  // namespace host
