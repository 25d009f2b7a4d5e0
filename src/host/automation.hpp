#pragma once
// WebDriver support, compiled only into the automation build used by the end-to-end tests.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace host {

// Name WebDriver clients match as browserName.
inline constexpr const char* AUTOMATION_BROWSER_NAME = "codex-ccswitch-installer";

// Lets a WebDriver session drive `view`: every browsing context it asks for is the main view, and
// closing the view (deleting the session) closes `window`, which ends the program. Also prints
// "ready" on standard output when the page reports its first screen painted.
void enable_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

}  // namespace host
