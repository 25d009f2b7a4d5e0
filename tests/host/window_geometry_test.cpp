/*
 * Checks the arithmetic that turns design sizes into device pixels and places the window on a
 * monitor, both when it opens and when it is maximised. The tables hold plain rectangles as x, y,
 * width and height, so no real window or monitor is needed.
 */
#include "host/core/window_geometry.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(WindowGeometry, ScalesDevicePixelsAsMulDivDoes) {
  // The result is dips * dpi / 96, rounded to the nearest whole number with halves going away from
  // zero: 1 at 144 is 1.5 and gives 2, -1 gives -2, while 1 at 143 is 1.49 and gives 1. A DPI of 0
  // leaves the size unscaled.
  const struct {
    int dips;
    unsigned dpi;
    int pixels;
  } cases[] = {
      {800, 96, 800},  {600, 96, 600}, {800, 120, 1000}, {600, 144, 900}, {800, 192, 1600}, {800, 100, 833},
      {600, 100, 625}, {1, 144, 2},    {1, 143, 1},      {-1, 144, -2},   {800, 0, 800},  // a DPI the system could not
                                                                                          // tell
  };
  for (const auto& c : cases) EXPECT_EQ(pixels_at_dpi(c.dips, c.dpi), c.pixels) << c.dips << " at " << c.dpi;
}

TEST(WindowGeometry, OpensCentredOnTheWorkAreaAtTheMonitorsDpi) {
  // The 800 x 600 window is scaled first and centred after: at 144 DPI it is 1200 x 900, so y is
  // (1032 - 900) / 2 = 66. The work area's own origin is added, as in 62 + (1858 - 800) / 2 = 591.
  // A work area that is too small does not shrink the window; the offset goes negative instead,
  // (640 - 800) / 2 = -80.
  const struct {
    const char* name;
    ScreenRect work;
    unsigned dpi;
    ScreenRect frame;
  } cases[] = {
      {"full HD, taskbar below", {0, 0, 1920, 1040}, 96, {560, 220, 800, 600}},
      {"150 %", {0, 0, 1920, 1032}, 144, {360, 66, 1200, 900}},
      {"taskbar on the left", {62, 0, 1858, 1080}, 96, {591, 240, 800, 600}},
      {"a second monitor left of the first", {-1280, 0, 1280, 984}, 96, {-1040, 192, 800, 600}},
      {"smaller than the window", {0, 0, 640, 440}, 96, {-80, -80, 800, 600}},
  };
  for (const auto& c : cases) {
    const ScreenRect frame = opening_frame(c.work, c.dpi);
    EXPECT_EQ(frame.x, c.frame.x) << c.name;
    EXPECT_EQ(frame.y, c.frame.y) << c.name;
    EXPECT_EQ(frame.width, c.frame.width) << c.name;
    EXPECT_EQ(frame.height, c.frame.height) << c.name;
  }
}

TEST(WindowGeometry, MaximisedFillsTheWorkAreaNotTheMonitor) {
  // The size is the work area's, and the position is the work area's origin less the monitor's:
  // with the monitor at y -200 and its work area at -160, the window goes to 40.
  const struct {
    const char* name;
    ScreenRect monitor;
    ScreenRect work;
    ScreenPoint position;
    ScreenSize size;
  } cases[] = {
      {"taskbar below", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {0, 0}, {1920, 1040}},
      {"taskbar above", {0, 0, 1920, 1080}, {0, 40, 1920, 1040}, {0, 40}, {1920, 1040}},
      {"taskbar left", {0, 0, 1920, 1080}, {62, 0, 1858, 1080}, {62, 0}, {1858, 1080}},
      // The position is from the monitor's own origin, also for a monitor left of the primary one.
      {"second monitor", {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 984}, {0, 0}, {1280, 984}},
      {"second monitor, taskbar above", {1920, -200, 1280, 1024}, {1920, -160, 1280, 984}, {0, 40}, {1280, 984}},
      {"no taskbar", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {0, 0}, {1280, 1024}},
  };
  for (const auto& c : cases) {
    const MaximisedFrame frame = maximised_frame(c.monitor, c.work);
    EXPECT_EQ(frame.position.x, c.position.x) << c.name;
    EXPECT_EQ(frame.position.y, c.position.y) << c.name;
    EXPECT_EQ(frame.size.width, c.size.width) << c.name;
    EXPECT_EQ(frame.size.height, c.size.height) << c.name;
  }
}

}  // namespace
}  // namespace host
