/*
 * Pure helpers that turn window and monitor facts into the JSON the page reads, and answer
 * application questions by name from build constants and the version passed in.
 */
#include "host/core/shell_queries.hpp"

#include "build_settings.hpp"
#include "common/text.hpp"

namespace host {

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }

Json monitor_json(const std::optional<MonitorFacts>& monitor) {
  if (!monitor) return nullptr;
  // A missing model still gives a name key, holding null.
  return {{"name", monitor->model ? Json(*monitor->model) : Json(nullptr)},
          {"size", size_json(monitor->area.width, monitor->area.height)},
          {"position", point_json(monitor->area.x, monitor->area.y)},
          {"scaleFactor", monitor->scale_factor}};
}

bool monitor_holds(const ScreenRect& area, double x, double y) {
  return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

std::string_view theme_name(bool prefer_dark, std::string_view gtk_theme) {
  const bool dark = prefer_dark || ascii_lower(gtk_theme).find("dark") != std::string::npos;
  return dark ? "dark" : "light";
}

// No value means the name is not an application query, which differs from a JSON answer:
// app:supports_multiple_windows gives a present value holding false, so test for presence, not
// truth.
std::optional<Json> app_query(std::string_view name, std::string_view shell_version) {
  if (name == "app:name") return Json(build_settings::PRODUCT_NAME);
  if (name == "app:version") return Json(build_settings::VERSION);
  if (name == "app:identifier") return Json(build_settings::IDENTIFIER);
  if (name == "app:shell_version") return Json(shell_version);
  if (name == "app:supports_multiple_windows") return Json(false);
  return std::nullopt;
}

}  // namespace host
