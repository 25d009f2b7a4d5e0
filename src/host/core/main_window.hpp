#pragma once
// The program's one window, as the shell creates it and the page names it.
#include <string_view>

namespace host {

// Exit status of a start-up that cannot show the window.
inline constexpr int EXIT_STARTUP_FAILED = 101;
inline constexpr std::string_view WINDOW_LABEL = "main";
inline constexpr std::string_view WINDOW_TITLE = "Codex & CC-switch 安装程序";
inline constexpr int WINDOW_WIDTH = 800;
inline constexpr int WINDOW_HEIGHT = 600;

}  // namespace host
