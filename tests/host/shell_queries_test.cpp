/*
 * Calls the helpers behind the shell's answers directly with plain values, so no window is needed.
 * They turn monitor facts into JSON, test a point against a monitor's rectangle, name the theme
 * and answer identity queries by name. The tests share no state.
 */
#include "host/core/shell_queries.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(ShellQueries, MonitorJsonKeepsMemberOrderAndNullName) {
  EXPECT_EQ(monitor_json(MonitorFacts{"DELL U2415", {1920, 0, 1280, 1024}, 2}).dump(),
            R"({"name":"DELL U2415","size":{"width":1280,"height":1024},"position":{"x":1920,"y":0},"scaleFactor":2})");
  // The missing name stays in the object as null, so a reader finds the same four members either
  // way.
  EXPECT_EQ(monitor_json(MonitorFacts{std::nullopt, {0, 0, 800, 600}, 1}).dump(),
            R"({"name":null,"size":{"width":800,"height":600},"position":{"x":0,"y":0},"scaleFactor":1})");
  EXPECT_EQ(monitor_json(std::nullopt), Json(nullptr));
}

TEST(ShellQueries, MonitorHoldsItsLeftAndTopEdgeButNotItsRightAndBottom) {
  const ScreenRect area{100, 50, 200, 100};
  struct Case {
    double x, y;
    bool held;
  };
  // The right edge lies at 100 + 200 = 300: 299.5 is still held, 300 no longer.
  for (const Case& c : {Case{100, 50, true}, Case{299.5, 149.5, true}, Case{300, 100, false}, Case{150, 150, false},
                        Case{99.9, 60, false}, Case{150, 49, false}}) {
    EXPECT_EQ(monitor_holds(area, c.x, c.y), c.held) << c.x << "," << c.y;
  }
}

TEST(ShellQueries, ThemeIsDarkWhenPreferredOrNamed) {
  struct Case {
    bool prefer_dark;
    const char* gtk_theme;
    std::string_view theme;
  };
  for (const Case& c :
       {Case{false, "Adwaita", "light"}, Case{true, "Adwaita", "dark"}, Case{false, "Adwaita-dark", "dark"},
        Case{false, "Breeze-DARK", "dark"}, Case{false, "", "light"}}) {
    EXPECT_EQ(theme_name(c.prefer_dark, c.gtk_theme), c.theme) << c.gtk_theme << " " << c.prefer_dark;
  }
}

TEST(ShellQueries, AppQueriesAnswerTheIdentity) {
  struct Case {
    const char* name;
    Json answer;
  };
  for (const Case& c : {Case{"app:name", "Codex & CC-switch Installer"}, Case{"app:version", "1.0.0"},
                        Case{"app:identifier", "com.brisel.installer"}, Case{"app:shell_version", "2.44.3"},
                        Case{"app:supports_multiple_windows", false}}) {
    // The second argument is the shell's version, which app:shell_version hands back unchanged.
    auto answer = app_query(c.name, "2.44.3");
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.answer) << c.name;
  }
  // Unknown names fail instead of answering null, including a window query and the bare prefix.
  for (const char* other : {"app:hide", "window:title", "app:", ""}) EXPECT_FALSE(app_query(other, "2.44.3")) << other;
}

}  // namespace
}  // namespace host
