/*
 * Runs the operations a page calls by name against a FakeWindow, with no real window. A call is
 * looked up in the table, its arguments are wrapped under the same name, and the operation then
 * answers from the fake's preset facts, which the expected values repeat. The fake also lists in
 * its member done the actions taken on it, so the tests can show that queries change nothing and
 * that refused calls never reach the window. Many answers are compared as dumped text, so member
 * order and the way numbers are written count as well as the values.
 */
#include "host/core/shell_operations.hpp"

#include <gtest/gtest.h>

#include "fake_window.hpp"

namespace host {
namespace {

TEST(ShellOperations, MonitorJsonKeepsMemberOrderAndNullName) {
  // The rectangle is given as x, y, width, height but the JSON puts size before position: {1920,
  // 0, 1280, 1024} becomes a size of 1280 by 1024 at 1920, 0.
  EXPECT_EQ(monitor_json(MonitorFacts{"DELL U2415", {1920, 0, 1280, 1024}, 2}).dump(),
            R"({"name":"DELL U2415","size":{"width":1280,"height":1024},"position":{"x":1920,"y":0},"scaleFactor":2})");
  EXPECT_EQ(monitor_json(MonitorFacts{std::nullopt, {0, 0, 800, 600}, 1}).dump(),
            R"({"name":null,"size":{"width":800,"height":600},"position":{"x":0,"y":0},"scaleFactor":1})");
  // No monitor at all is a plain JSON null, whereas a monitor without a name is still an object
  // with all four members.
  EXPECT_EQ(monitor_json(std::nullopt), Json(nullptr));
}

// At 150 % a monitor and the window say 1.5, not 1: the page sizes itself by it.
TEST(ShellOperations, AScaleBetweenWholeNumbersIsReportedAsItIs) {
  EXPECT_EQ(monitor_json(MonitorFacts{std::nullopt, {0, 0, 800, 600}, 1.25}).dump(),
            R"({"name":null,"size":{"width":800,"height":600},"position":{"x":0,"y":0},"scaleFactor":1.25})");
  // Whole scales must come out without a fraction. The JSON library writes a double of 2.0 as
  // "2.0", so an operation that passed the double straight on would fail the first, fifth and
  // sixth cases.
  const struct {
    double scale;
    const char* json;
  } cases[] = {{1.0, "1"}, {1.25, "1.25"}, {1.5, "1.5"}, {1.75, "1.75"}, {2.0, "2"}, {3.0, "3"}};
  for (const auto& c : cases) {
    FakeWindow window;
    window.scale = c.scale;
    const auto* operation = find_shell_operation("window:scale_factor");
    // Stops the test here on a missing name, since the pointer is dereferenced in the call below.
    ASSERT_NE(operation, nullptr);
    const auto answer =
        run_shell_operation(window, *operation, Arguments("window:scale_factor", Json::object({{"label", "main"}})));
    ASSERT_TRUE(answer) << c.scale;
    EXPECT_EQ(answer->dump(), c.json);
  }
}

TEST(ShellOperations, MonitorHoldsItsLeftAndTopEdgeButNotItsRightAndBottom) {
  const ScreenRect area{100, 50, 200, 100};
  struct Case {
    double x, y;
    bool held;
  };
  // The area spans 100 to 300 across and 50 to 150 down, with the far edges left out. Each failing
  // point breaks one edge only: 300 the right, 150 the bottom, 99.9 the left and 49 the top. With
  // this rule a point on the border between two adjoining monitors belongs to just one of them.
  for (const Case& c : {Case{100, 50, true}, Case{299.5, 149.5, true}, Case{300, 100, false}, Case{150, 150, false},
                        Case{99.9, 60, false}, Case{150, 49, false}}) {
    EXPECT_EQ(monitor_holds(area, c.x, c.y), c.held) << c.x << "," << c.y;
  }
}

TEST(ShellOperations, ThemeIsDarkWhenPreferredOrNamed) {
  struct Case {
    bool prefer_dark;
    const char* gtk_theme;
    std::string_view theme;
  };
  // Either sign is enough for dark: the preference wins over a light theme name, and "dark" in the
  // name counts in capitals too. An empty name without the preference is light.
  for (const Case& c :
       {Case{false, "Adwaita", "light"}, Case{true, "Adwaita", "dark"}, Case{false, "Adwaita-dark", "dark"},
        Case{false, "Breeze-DARK", "dark"}, Case{false, "", "light"}}) {
    EXPECT_EQ(theme_name(c.prefer_dark, c.gtk_theme), c.theme) << c.gtk_theme << " " << c.prefer_dark;
  }
}

// Looks up and runs one operation the way the tests below need it. An unknown name becomes a
// failed answer that carries the name, instead of a null dereference. The name is passed to
// Arguments again because the argument errors quote it.
Answer run(WindowPort& window, std::string_view name, const nlohmann::json& args) {
  const ShellOperation* operation = find_shell_operation(name);
  if (operation == nullptr) return fail("not in the table: " + std::string(name));
  return run_shell_operation(window, *operation, Arguments(name, args));
}

TEST(ShellOperations, EachOperationAnswersFromTheWindowsFacts) {
  const Json main = {{"label", "main"}};
  const Json right_monitor =
      Json::parse(R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":1280,"y":0},"scaleFactor":2})");
  const Json left_monitor =
      Json::parse(R"({"name":"LEFT","size":{"width":1280,"height":1024},"position":{"x":0,"y":0},"scaleFactor":1})");
  struct Case {
    std::string_view name;
    Json args;
    Json answer;
  };
  // Inner and outer figures differ on purpose, so swapping them shows up: the frame adds 2 to the
  // width and 30 to the height. The left monitor ends at 1280, so the point at x 1300 falls in the
  // right one, which ends at 3200; x 5000 is in neither and answers null.
  const Case cases[] = {
      {"window:title", main, "Codex & CC-switch 安装程序"},
      {"window:inner_size", main, {{"width", 800}, {"height", 600}}},
      {"window:outer_size", main, {{"width", 802}, {"height", 630}}},
      {"window:inner_position", main, {{"x", 241}, {"y", 240}}},
      {"window:outer_position", main, {{"x", 240}, {"y", 212}}},
      {"window:scale_factor", main, 2},
      {"window:theme", main, "dark"},
      {"window:is_fullscreen", main, false},
      {"window:is_maximized", main, true},
      {"window:is_minimized", main, false},
      {"window:is_focused", main, true},
      {"window:is_decorated", main, false},
      {"window:is_resizable", main, false},
      {"window:is_visible", main, true},
      {"window:is_enabled", main, true},
      {"window:is_closable", main, true},
      {"window:is_maximizable", main, true},
      {"window:is_minimizable", main, true},
      {"window:is_always_on_top", main, false},
      {"window:current_monitor", main, right_monitor},
      {"window:primary_monitor", main, nullptr},
      {"window:available_monitors", main, Json::array({left_monitor, right_monitor})},
      {"window:monitor_from_point", {{"label", "main"}, {"x", 1300}, {"y", 5}}, right_monitor},
      {"window:monitor_from_point", {{"label", "main"}, {"x", 5000}, {"y", 5}}, nullptr},
      {"window:cursor_position", main, {{"x", 17}, {"y", 19}}},
      {"window:get_all_windows", main, Json::array({"main"})},
      {"webview:get_all_webviews", main, Json::array({{{"label", "main"}, {"windowLabel", "main"}}})},
      {"webview:position", main, {{"x", 0}, {"y", 0}}},
      {"webview:size", main, {{"width", 800}, {"height", 600}}},
      {"app:name", Json::object(), "Codex & CC-switch Installer"},
      {"app:version", Json::object(), "1.0.0"},
      {"app:identifier", Json::object(), "com.brisel.installer"},
      {"app:shell_version", Json::object(), "2.44.3"},
      {"app:supports_multiple_windows", Json::object(), false},
  };
  // One window serves all the queries, so the single check of its done list after the loop covers
  // every case.
  FakeWindow window;
  for (const Case& c : cases) {
    auto answer = run(window, c.name, c.args);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
    EXPECT_EQ(answer->dump(), c.answer.dump()) << c.name;
  }
  EXPECT_TRUE(window.done.empty()) << "a query changed the window";
}

TEST(ShellOperations, WindowOperationsActOnTheWindowAndAnswerNull) {
  FakeWindow window;
  for (std::string_view name :
       {"window:close", "window:minimize", "window:focus", "window:start_move", "window:toggle_maximize"}) {
    auto answer = run(window, name, {{"label", "main"}});
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(*answer, Json(nullptr));
  }
  // The whole list is compared, so each operation must have acted exactly once, in the order
  // called, with no extra action.
  EXPECT_EQ(window.done, (std::vector<std::string>{"close", "minimize", "focus", "start_move", "toggle_maximize"}));
}

TEST(ShellOperations, WindowOperationsNeedThePagesWindowByLabelAndApplicationOnesNothing) {
  FakeWindow window;
  // A well-formed label is still refused when it names another window.
  EXPECT_EQ(run(window, "window:minimize", {{"label", "other"}}).error().message, "window not found: other");
  EXPECT_EQ(run(window, "window:close", Json::object()).error().message,
            "invalid args `label` for command `window:close`: command window:close missing required key label");
  // The end of this message is the JSON library's own wording, so a library release that rewords
  // it breaks this expectation.
  EXPECT_EQ(run(window, "webview:size", {{"label", 1}}).error().message,
            "invalid args `label` for command `webview:size`: [json.exception.type_error.302] type must be string, "
            "but is number");
  EXPECT_EQ(run(window, "window:monitor_from_point", {{"label", "main"}, {"y", 1}}).error().message,
            "invalid args `x` for command `window:monitor_from_point`: command window:monitor_from_point missing "
            "required key x");
  // All four refusals above must come before any action on the window.
  EXPECT_TRUE(window.done.empty());
  EXPECT_TRUE(run(window, "app:version", Json::object()));
}

TEST(ShellOperations, ThePermissionListIsTheTablesNamesOnceEach) {
  const auto names = shell_permissions();
  // Asserted first because the loop indexes both lists with the same i.
  ASSERT_EQ(names.size(), shell_operations().size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], shell_operations()[i].name);
    // Compares addresses, not names: if two entries shared a name, the lookup could return only
    // one of them, and the other's address would not match.
    EXPECT_EQ(find_shell_operation(names[i]), &shell_operations()[i]) << names[i] << " is in the table twice";
  }
  // A bare prefix or an empty string must not match, so names are compared whole.
  for (std::string_view other : {"app:hide", "window:set_size", "window:", ""})
    EXPECT_EQ(find_shell_operation(other), nullptr) << other;
}

}  // namespace
}  // namespace host
