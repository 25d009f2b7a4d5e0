#pragma once
// What the user learns when the window cannot start, and the program's end then.
#include <windows.h>

#include <string>

#include "host/core/webview_runtime.hpp"
#include "host/webview2/shell.hpp"

namespace host {

// Ends the program when its window cannot start: the product shows the user a message box with
// the system's code, the automation build writes `what` to standard error. Exits with
// EXIT_STARTUP_FAILED.
[[noreturn]] void fail_startup(Automation automation, const std::string& what, HRESULT code);

// Shows the text of a start-up problem: a message box that offers the runtime's download page
// (opened through the link rules), or, in the automation build, a line on standard error.
void report_missing_runtime(const RuntimeChoice& choice, Automation automation);

}  // namespace host
