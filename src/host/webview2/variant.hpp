#pragma once
// What the build variant adds to the Windows program. The automation build, used by the tests,
// links automation_on.cpp: the test-only commands, the view's developer tools, and start-up
// problems on standard error instead of a message box. The product links automation_off.cpp.
#include "host/core/command_router.hpp"
#include "host/webview2/shell.hpp"

namespace host {

extern const Automation AUTOMATION;

void add_variant_commands(CommandRouter& router);

}  // namespace host
