/*
 * Checks how the text resolution becomes a scale and how that scale becomes a window size and a
 * page zoom. The scale enlarges the 800 x 600 design; if the result does not fit the known work
 * area, window and zoom shrink by the same factor, so the page keeps its layout.
 */
#include "host/core/window_size.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(WindowSize, TextScaleIsTheResolutionOver96Dpi) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The scale is dpi / 96 inside a sensible range. Taken as they are, 10 would give about 0.1 and
  // 9600 would give 100; both are turned into 1.0, as are NaN and infinity.
  const struct {
    double dpi;
    double scale;
  } cases[] = {
      {96, 1.0},
      {120, 1.25},
      {144, 1.5},
      {192, 2.0},
      {72, 0.75},
      // Unset (GDK answers -1), nonsense and absurd values keep the design size.
      {-1, 1.0},
      {0, 1.0},
      {nan, 1.0},
      {std::numeric_limits<double>::infinity(), 1.0},
      {10, 1.0},
      {9600, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(text_scale_from_dpi(c.dpi), c.scale) << "dpi " << c.dpi;
}

TEST(WindowSize, TheWindowGrowsWithTheTextAndShrinksOnlyToFitTheWorkArea) {
  const std::optional<WindowSize> full_hd = WindowSize{1920, 1040};
  // Scale 2 asks for 1600 x 1200. A height of 1040 allows 1040 / 1200 of that, which makes the
  // width 1386.7, rounded to 1387. With 1280 x 1400 the width is the tighter side: 1280 / 1600 =
  // 0.8 and the height becomes 960. Scale 1.3333 gives 1066.64 and so 1067.
  const struct {
    const char* name;
    double scale;
    std::optional<WindowSize> work_area;
    WindowSize window;
    double zoom;
  } cases[] = {
      {"design size", 1.0, full_hd, {800, 600}, 1.0},
      {"large text", 1.25, full_hd, {1000, 750}, 1.0},
      {"one and a half", 1.5, full_hd, {1200, 900}, 1.0},
      {"rounded to whole pixels", 1.1, full_hd, {880, 660}, 1.0},
      {"an odd scale rounds to the nearest pixel", 1.3333, full_hd, {1067, 800}, 1.0},
      {"no work area known", 2.0, std::nullopt, {1600, 1200}, 1.0},
      {"an empty work area is not known", 2.0, WindowSize{0, 0}, {1600, 1200}, 1.0},
      {"too tall: shrunk to the work area's height", 2.0, full_hd, {1387, 1040}, 1040.0 / 1200},
      {"too wide: shrunk to the work area's width", 2.0, WindowSize{1280, 1400}, {1280, 960}, 0.8},
      {"exactly the work area", 1.25, WindowSize{1000, 750}, {1000, 750}, 1.0},
      {"a small screen at scale 1", 1.0, WindowSize{1024, 540}, {720, 540}, 0.9},
      {"a scale that makes no sense", std::numeric_limits<double>::quiet_NaN(), full_hd, {800, 600}, 1.0},
      {"a negative scale", -2.0, full_hd, {800, 600}, 1.0},
  };
  for (const auto& c : cases) {
    const WindowFit fit = fit_window(c.scale, c.work_area);
    EXPECT_EQ(fit.window, c.window) << c.name << ": " << fit.window.width << "x" << fit.window.height;
    EXPECT_DOUBLE_EQ(fit.page_zoom, c.zoom) << c.name;
    // An unknown or empty work area sets no limit, so there is nothing to compare with.
    if (c.work_area && c.work_area->width > 0) {
      EXPECT_LE(fit.window.width, c.work_area->width) << c.name;
      EXPECT_LE(fit.window.height, c.work_area->height) << c.name;
    }
    // The page keeps its 800 x 600 layout within a pixel: the window over the webview's total zoom.
    const double scale = std::isfinite(c.scale) && c.scale > 0 ? c.scale : 1.0;
    // For the window of 1387 pixels this is 1387 / (2 * 0.8667) = 800.2; the tolerance of one
    // covers the rounding to whole pixels.
    EXPECT_NEAR(fit.window.width / (scale * fit.page_zoom), 800, 1.0) << c.name;
    EXPECT_NEAR(fit.window.height / (scale * fit.page_zoom), 600, 1.0) << c.name;
  }
}

}  // namespace
}  // namespace host
