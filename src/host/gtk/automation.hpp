#pragma once
// What the build variant adds to the program. The automation build, used by the end-to-end tests,
// links automation.cpp: WebDriver sessions, the test-only commands and the rendering-path switch.
// The product links automation_off.cpp, which adds nothing.
#include "host/core/command_router.hpp"
#include "host/core/rendering_path.hpp"
#include "host/gtk/shell.hpp"

namespace host {

// Name WebDriver clients match as browserName.
inline constexpr const char* AUTOMATION_BROWSER_NAME = "codex-ccswitch-installer";

// Whether this build can be driven through WebDriver.
extern const Automation AUTOMATION;

// The test-only commands of the automation build.
void add_variant_commands(CommandRouter& router);

// The rendering path for the window (call after GTK is initialised).
RenderingPath window_rendering_path();

// Lets a WebDriver session drive the shell's view: every browsing context it asks for is the main
// view, and closing the view (deleting the session) closes the window, which ends the program.
// Also prints "ready" on standard output when the page reports its first screen painted.
void enable_automation(Shell& shell);

}  // namespace host
