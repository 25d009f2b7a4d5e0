/*
 * Makes a WebDriver session work on the existing view instead of a new one. enable_automation
 * connects the signals; when a session starts, automation_started tells it the application's name
 * and version and connects main_view, which answers each create-web-view request with that same
 * view.
 */
#include "host/automation.hpp"

#include <cstdio>

#include "build_settings.hpp"

namespace host {

namespace {

WebKitWebView* main_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, AUTOMATION_BROWSER_NAME);
  webkit_application_info_set_version(info, build_settings::VERSION_MAJOR, build_settings::VERSION_MINOR,
                                      build_settings::VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(main_view), view);
}

}  // namespace

void enable_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
  // The page's first screen is on the display: start-up benchmarks read this line.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Connected before the handler is registered below, so an early message cannot arrive with no
  // one listening.
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(+[](WebKitUserContentManager*, gpointer /* the message, unread */, gpointer) {
                     std::fputs("ready\n", stdout);
                     // A piped stdout is fully buffered, so without the flush the reader would not
                     // see the line in time.
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_close), window);
}

}  // namespace host
