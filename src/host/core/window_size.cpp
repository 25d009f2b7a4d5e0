#include "host/core/window_size.hpp"

#include <algorithm>
#include <cmath>

#include "host/core/main_window.hpp"

namespace host {

namespace {

constexpr double BASE_DPI = 96.0;
// Beyond these a reported resolution is taken for a mistake: the design size is kept.
constexpr double SMALLEST_SCALE = 0.5;
constexpr double LARGEST_SCALE = 4.0;

}  // namespace

double text_scale_from_dpi(double dpi) {
  if (!std::isfinite(dpi) || dpi <= 0) return 1.0;
  const double scale = dpi / BASE_DPI;
  return scale < SMALLEST_SCALE || scale > LARGEST_SCALE ? 1.0 : scale;
}

WindowFit fit_window(double text_scale, std::optional<WindowSize> work_area) {
  const double scale = std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0;
  const double wanted_width = WINDOW_WIDTH * scale;
  const double wanted_height = WINDOW_HEIGHT * scale;
  double zoom = 1.0;
  if (work_area && work_area->width > 0 && work_area->height > 0)
    zoom = std::min({1.0, work_area->width / wanted_width, work_area->height / wanted_height});
  // Rounded to the nearest pixel, never past the work area.
  const auto side = [&](double wanted, int limit) {
    const int rounded = static_cast<int>(std::lround(wanted * zoom));
    return limit > 0 ? std::min(rounded, limit) : rounded;
  };
  const WindowSize limit = work_area.value_or(WindowSize{});
  return {{side(wanted_width, limit.width), side(wanted_height, limit.height)}, zoom};
}

}  // namespace host
