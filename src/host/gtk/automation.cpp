#include "host/gtk/automation.hpp"

#include <cstdio>

#include "build_settings.hpp"
#include "host/core/commands.hpp"
#include "host/gtk/glib_glue.hpp"

namespace host {

const Automation AUTOMATION = Automation::On;

namespace {

WebKitWebView* main_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, AUTOMATION_BROWSER_NAME);
  webkit_application_info_set_version(info, build_settings::VERSION_MAJOR, build_settings::VERSION_MINOR,
                                      build_settings::VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(main_view), view);
}

}  // namespace

void add_variant_commands(CommandRouter& router) { add_automation_commands(router); }

RenderingPath window_rendering_path() {
  // As the product chooses, so that the tests run the path customers get; a comparison may force
  // one: INSTALLER_RENDERING_PATH=default (WebKit's own) or "non-composited".
  const char* asked = g_getenv("INSTALLER_RENDERING_PATH");
  if (asked && g_str_equal(asked, "non-composited")) return RenderingPath::NonComposited;
  if (asked && g_str_equal(asked, "default")) return RenderingPath::WebKitDefault;
  return choose_rendering_path(read_graphics_facts());
}

void enable_automation(Shell& shell) {
  // The page's first screen is on the display: start-up benchmarks read this line.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell.view());
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer /* the message, unread */, gpointer) {
                     std::fputs("ready\n", stdout);
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  webkit_web_context_set_automation_allowed(shell.context(), TRUE);
  g_signal_connect(shell.context(), "automation-started", G_CALLBACK(automation_started), shell.view());
  g_signal_connect_swapped(shell.view(), "close", G_CALLBACK(gtk_window_close), shell.window());
}

}  // namespace host
