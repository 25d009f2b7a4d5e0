#pragma once
// The shell's read-only queries of the window "main" and its view (size, position, states,
// monitors, theme), answered from GTK's current facts.
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/core/command_router.hpp"

namespace host {

// The answer to a granted query; a name that is no query is refused as outside the permissions.
Answer window_query(GtkWindow* window, WebKitWebView* view, std::string_view name, const Arguments& args);

// WebKitGTK's version as "major.minor.micro".
std::string webkit_version();

}  // namespace host
