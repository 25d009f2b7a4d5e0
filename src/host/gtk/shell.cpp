#include "host/gtk/shell.hpp"

#include <cstdlib>
#include <memory>

#include "build_settings.hpp"
#include "host/core/bridge_script.hpp"
#include "host/core/program_log.hpp"
#include "host/core/window_size.hpp"
#include "host/gtk/app_icon.hpp"
#include "host/gtk/main_thread.hpp"

namespace host {

namespace {

// WebKitGTK 4.1 hands script messages over as WebKitJavascriptResult, which its headers mark as
// deprecated; the 4.1 signal offers nothing else.
JSCValue* script_message_value(gpointer result) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
#pragma GCC diagnostic pop
}

// The window for the desktop's text scale: the resolution GTK reports (the desktop's Xft/DPI
// setting, which its text scaling changes, times GDK_DPI_SCALE) is the one by which WebKit
// enlarges CSS pixels.
WindowFit window_fit() {
  const double scale = text_scale_from_dpi(gdk_screen_get_resolution(gdk_screen_get_default()));
  std::optional<WindowSize> work_area;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    work_area = WindowSize{area.width, area.height};
  }
  return fit_window(scale, work_area);
}

}  // namespace

// `page_` receives references to this object and to `window_port_`, which is declared before it
// and so already constructed. `workers` is captured by reference and must outlive the shell.
Shell::Shell(CommandRouter router, WorkerPool& workers, Automation automation, RenderingPath rendering)
    : page_(std::string(PAGE_ORIGIN), std::move(router), *this, window_port_, *this,
            [&workers](std::function<void()> job) { workers.submit(std::move(job)); }),
      automation_(automation),
      rendering_(rendering) {}

std::expected<void, std::string> Shell::open() {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + std::string(build_settings::IDENTIFIER);
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + std::string(build_settings::IDENTIFIER);
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_.reset(webkit_web_context_new_with_website_data_manager(data));
  scheme_.register_on(context_.get());

  // Each view gets its own content manager: script messages do not say which view sent them.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  const std::string allow = std::string(PAGE_ORIGIN) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const std::string script = bridge_script(WINDOW_LABEL, PageTransport::WebKitMessageHandler);
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  const std::string signal = "script-message-received::" + std::string(MESSAGE_HANDLER);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, gpointer result, gpointer self) {
                     JSCValue* value = script_message_value(result);
                     if (!jsc_value_is_string(value)) return;
                     g_autofree gchar* text = jsc_value_to_string(value);
                     // A message that cannot be handled is dropped like a malformed one.
                     at_callback_boundary([&] { static_cast<Shell*>(self)->on_script_message(text); });
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, std::string(MESSAGE_HANDLER).c_str());

  auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content,
                            "is-controlled-by-automation", automation_ == Automation::On ? TRUE : FALSE, nullptr);
  if (view == nullptr) return std::unexpected(std::string("the webview could not be created"));
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

  WebKitSettings* settings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A setting of the view, not an environment variable: programs the installer starts (CC-switch,
  // the browser) keep WebKit's own choice.
  if (rendering_ == RenderingPath::NonComposited)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  connect_view_signals();

  window_ = hold(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  gtk_window_set_title(window, std::string(WINDOW_TITLE).c_str());
  const WindowFit fit = window_fit();
  if (fit.page_zoom != 1.0) webkit_web_view_set_zoom_level(view_.get(), fit.page_zoom);
  gtk_window_set_default_size(window, fit.window.width, fit.window.height);
  // A window that cannot be resized takes its content's requested size.
  gtk_widget_set_size_request(GTK_WIDGET(view_.get()), fit.window.width, fit.window.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, TRUE);
  g_autoptr(GBytes) icon_bytes = g_bytes_new_static(APP_ICON_RGBA, sizeof APP_ICON_RGBA);
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, APP_ICON_SIZE,
                                                        APP_ICON_SIZE, APP_ICON_SIZE * 4);
  gtk_window_set_icon(window, icon);
  // Closing the window ends the process right here, before the window and the view are torn down:
  // answers and progress records already queued for the main loop would otherwise run against a
  // freed view, and a worker may still be in the middle of a run.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { end_with_window(); }), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_.get()));
  window_port_.attach(window, view_.get());

  const std::string start = std::string(PAGE_ORIGIN) + "/index.html";
  webkit_web_view_load_uri(view_.get(), start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  return {};
}

// Connects the view's events to the shell. It runs once for the view, before the first load; a
// second call would connect every handler twice.
void Shell::connect_view_signals() {
  WebKitWebView* view = view_.get();
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // Until the commit the previous document is still in the view, so earlier
                     // load events say nothing about a replacement. The first load commits too and
                     // is reported in the same way.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->page_.page_replaced();
                   }),
                   this);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // FALSE leaves the decision to WebKit's default. That covers new-window and
                     // response decisions, and navigations that `refuses_navigation` does not
                     // object to.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri == nullptr || !refuses_navigation(uri)) return FALSE;
                     // Ignoring the decision cancels the navigation, and TRUE tells WebKit that it
                     // has been answered.
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<Shell*>(self)->on_web_process_terminated(reason);
                   }),
                   this);
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     // This runs before the view's own handling of the press, so the button and
                     // time are on record when the page's script asks for a move. Returning FALSE
                     // lets the press travel on to the page.
                     static_cast<Shell*>(self)->window_port_.remember_press(*event);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
                     return at_callback_boundary(FALSE,
                                                 [&] { return static_cast<Shell*>(self)->on_script_dialog(dialog); });
                   }),
                   this);
}

// The view's current address goes along with the text. It is empty when the view has none, because
// a null pointer cannot become a string.
void Shell::on_script_message(const std::string& text) {
  const gchar* uri = webkit_web_view_get_uri(view_.get());
  page_.page_message(uri ? uri : "", text);
}

// Opens `url` with the desktop's default handler: xdg-open when it is installed (it follows the
// desktop's own settings), else GIO's default application for the scheme.
void Shell::open_externally(const std::string& url) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  g_autoptr(GError) spawn_error = nullptr;
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &spawn_error)) return;
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    log_line("cannot open " + url + ": " + error->message);
}

// Must run on the main loop's thread, as it touches the view. It returns at once, and `done`
// follows later from the main loop.
void Shell::evaluate(const std::string& script, std::function<void()> done) {
  // An empty `done` must not reach the callback below, where calling it would throw.
  if (!done) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_evaluate_javascript(
      view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made for this call, so it is freed on every way out of the
        // callback.
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        g_autoptr(GError) error = nullptr;
        // The value and error are collected but not examined: `done` runs even if the script
        // threw, so a caller waiting for it to continue is not left hanging.
        g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        at_callback_boundary([&] { (*then)(); });
      },
      new std::function<void()>(std::move(done)));
}

void Shell::post(std::function<void()> job) { post_to_main(std::move(job)); }

void Shell::post_after(std::chrono::milliseconds delay, std::function<void()> job) {
  post_to_main_after(delay, std::move(job));
}

void Shell::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "the web process crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process ran out of memory"
                                                                         : "the web process was terminated";
  // WebKitGTK reports only the page's own web process.
  if (page_.process_failed(FailedProcess::MainFrameRenderer, why)) std::_Exit(EXIT_STARTUP_FAILED);
}

gboolean Shell::on_script_dialog(WebKitScriptDialog* dialog) {
  static_assert(WEBKIT_SCRIPT_DIALOG_ALERT == 0 && WEBKIT_SCRIPT_DIALOG_CONFIRM == 1 &&
                WEBKIT_SCRIPT_DIALOG_PROMPT == 2);
  if (!shown_as_message_box(script_dialog_of(webkit_script_dialog_get_dialog_type(dialog)))) return FALSE;
  // The box is a toplevel of its own, which GTK holds until it is destroyed in its response.
  GtkWidget* box = gtk_message_dialog_new(window_.get(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(WINDOW_TITLE).c_str());
  // The page's alert() returns once the box is dismissed. The handler holds the dialog and drops it
  // when the box goes away.
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* answered, gint, gpointer held) {
        webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(held));
        gtk_widget_destroy(GTK_WIDGET(answered));
      }),
      webkit_script_dialog_ref(dialog),
      +[](gpointer held, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held)); },
      GConnectFlags{});
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace host
