#pragma once
// The program's own lines on standard error, each behind the program's name.
#include <string>
#include <string_view>

namespace host {

// "codex-ccswitch-installer: <text>\n".
std::string log_text(std::string_view text);

// Writes `text` as one line on standard error, in one write, and flushes it: a process that ends a
// moment later (closing the window, a start-up that fails) still leaves the line behind.
void log_line(std::string_view text);

}  // namespace host
