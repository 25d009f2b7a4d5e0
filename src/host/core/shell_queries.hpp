#pragma once
// What the shell's read-only queries answer, decided from plain facts that the window side reads
// from GTK: the JSON shapes of sizes, points and monitors, the theme, and the application's identity.
#include <optional>
#include <string>
#include <string_view>

#include "host/core/command_router.hpp"

namespace host {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct MonitorFacts {
  std::optional<std::string> model;
  ScreenRect area;
  int scale_factor = 1;
};

Json size_json(int width, int height);
Json point_json(int x, int y);
// {name, size, position, scaleFactor}; null for no monitor.
Json monitor_json(const std::optional<MonitorFacts>& monitor);
// Whether the point lies on the monitor; its right and bottom edges belong to the next one.
bool monitor_holds(const ScreenRect& area, double x, double y);
// "dark" when the desktop prefers dark or its GTK theme's name says so, else "light".
std::string_view theme_name(bool prefer_dark, std::string_view gtk_theme);

// The answer of an "app:" query, or nothing for a name that is not one of them.
std::optional<Json> app_query(std::string_view name, std::string_view shell_version);

}  // namespace host
