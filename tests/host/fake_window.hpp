#pragma once
// A window backend's facts, fixed, and the operations the page asked for, in order.
#include <string>
#include <vector>

#include "host/core/shell_operations.hpp"

namespace host {

struct FakeWindow final : WindowPort {
  std::vector<std::string> done;
  double scale = 2;
  std::vector<std::optional<MonitorFacts>> displays = {MonitorFacts{"LEFT", {0, 0, 1280, 1024}, 1},
                                                       MonitorFacts{std::nullopt, {1280, 0, 1920, 1080}, 2}};
  WindowStates now{.fullscreen = false,
                   .maximized = true,
                   .minimized = false,
                   .focused = true,
                   .decorated = false,
                   .resizable = false,
                   .visible = true,
                   .enabled = true,
                   .closable = true};

  void close() override { done.emplace_back("close"); }
  void minimize() override { done.emplace_back("minimize"); }
  void focus() override { done.emplace_back("focus"); }
  void start_move() override { done.emplace_back("start_move"); }
  void toggle_maximize() override { done.emplace_back("toggle_maximize"); }

  std::string title() const override { return "Codex & CC-switch 安装程序"; }
  ScreenSize inner_size() const override { return {800, 600}; }
  ScreenRect outer_frame() const override { return {240, 212, 802, 630}; }
  ScreenPoint inner_position() const override { return {241, 240}; }
  double scale_factor() const override { return scale; }
  bool prefers_dark() const override { return false; }
  std::string toolkit_theme() const override { return "Adwaita-dark"; }
  WindowStates states() const override { return now; }
  std::optional<MonitorFacts> current_monitor() const override { return displays[1]; }
  std::optional<MonitorFacts> primary_monitor() const override { return std::nullopt; }
  std::vector<std::optional<MonitorFacts>> monitors() const override { return displays; }
  ScreenPoint cursor_position() const override { return {17, 19}; }
  ScreenRect view_area() const override { return {0, 0, 800, 600}; }
  std::string shell_version() const override { return "2.44.3"; }
};

}  // namespace host
