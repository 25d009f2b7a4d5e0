/*
 * Opens one undecorated GTK window around a WebKit view, serves the embedded page to it over a
 * private URI scheme, and answers the messages that page sends. A message goes from
 * on_script_message to invoke, which either runs a shell operation on the main thread or hands the
 * routed body to the worker pool; the answer then returns to the main loop and reaches the page as
 * script. Channel records take a parallel path through open_channel and send_records. Both paths
 * carry the page generation seen at invoke time, so output for a replaced document is dropped.
 * open must succeed before the other methods run, since they use the window and view it creates.
 */
#include "host/shell.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <unistd.h>

#include "build_settings.hpp"
#include "common/text.hpp"
#include "host/app_icon.hpp"
#include "host/bridge_script.hpp"
#include "host/drag_region.hpp"
#include "host/link_opening.hpp"
#include "host/main_thread.hpp"
#include "host/page_assets.hpp"
#include "host/rendering_path.hpp"


namespace host {

namespace {

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// Gives JSON null for a missing monitor, so callers can pass on whatever GDK returned. A monitor
// without a model name still gets an object, with a null name.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json(nullptr)},
          {"size", size_json(area.width, area.height)},
          {"position", point_json(area.x, area.y)},
          {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

// Opens `url` with the desktop's default handler: xdg-open when it is installed (it follows the
// desktop's own settings), else GIO's default application for the scheme.
void open_with_default_handler(const std::string& url) {
  // The URL travels as one argument and no shell parses it, so spaces, quotes or ampersands in it
  // need no escaping.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  // Success here means only that xdg-open was started; what it then does with the URL is not
  // observed. The GIO fallback is reached when the spawn itself fails, for instance because the
  // program is not on the PATH.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) return;
  // GLib wants the error pointer to be null on entry, so it is cleared before the second call
  // reuses it.
  g_clear_error(&error);
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "codex-ccswitch-installer: cannot open %s: %s\n", url.c_str(), error->message);
    g_clear_error(&error);
  }
}

}  // namespace

// Touches no toolkit object; that starts in open. The pool is held by reference and must outlive
// the shell.
Shell::Shell(CommandRouter router, WorkerPool& workers, Automation automation)
    : router_(std::move(router)), workers_(workers), automation_(automation) {}

// The order matters: the context and its scheme handler come first, then the content manager with
// the bridge script, then the view built from both, and the page load last. The signal handlers
// receive this object as a raw pointer, so the shell must stay alive and at the same address while
// the main loop runs.
std::expected<void, std::string> Shell::open() {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + std::string(build_settings::IDENTIFIER);
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + std::string(build_settings::IDENTIFIER);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The context keeps its own reference to the data manager, so the local one is released right
  // after.
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve(request); }, this,
      nullptr);
  // Registered as secure, the custom scheme is treated like https, so the page gets features
  // reserved for secure contexts; registered as CORS-enabled, it can take part in cross-origin
  // requests.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Each view gets its own content manager: script messages do not say which view sent them.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = std::string(PAGE_ORIGIN) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const std::string script = bridge_script(WINDOW_LABEL);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The handler name is the signal's detail, so this callback hears only messages posted to that
  // handler. It is connected before the handler is registered, so no message can arrive without a
  // listener.
  const std::string signal = "script-message-received::" + std::string(MESSAGE_HANDLER);
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     // The bridge sends text; a value of another type is ignored rather than
                     // converted.
                     if (!jsc_value_is_string(value)) return;
                     g_autofree gchar* text = jsc_value_to_string(value);
                     // Nothing thrown may unwind through the toolkit; a message that cannot be
                     // handled is dropped like a malformed one.
                     try {
                       static_cast<Shell*>(self)->on_script_message(text);
                     } catch (...) {
                     }
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, std::string(MESSAGE_HANDLER).c_str());

  // The context and the automation flag can be set only while the view is being constructed, hence
  // g_object_new with properties instead of setters afterwards.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            automation_ == Automation::On ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the content manager from here on.
  g_object_unref(content);
  if (view == nullptr) return std::unexpected(std::string("the webview could not be created"));
  view_ = WEBKIT_WEB_VIEW(view);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A setting of the view, not an environment variable: programs the installer starts (CC-switch,
  // the browser) keep WebKit's own choice.
  if (rendering_path() == RenderingPath::NonComposited)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Commit is the moment the new document takes over from the old one. Raising the generation
  // there makes work begun for the old document stale from that point.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->on_load_committed();
                   }),
                   this);
  // A file dropped onto the window must not replace the wizard: the page never navigates to files.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // FALSE leaves the decision to WebKit's default handling; TRUE says it was
                     // made here. Only navigations to "file:" addresses are ignored, and a missing
                     // address counts as no match.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (uri == nullptr || !g_str_has_prefix(uri, "file:")) return FALSE;
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<Shell*>(self)->on_web_process_terminated(reason);
                   }),
                   this);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     // The press is only noted. Returning FALSE lets it continue to the view, so
                     // the page still gets its click and can answer with a drag message.
                     static_cast<Shell*>(self)->on_button_press(*event);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
                     return static_cast<Shell*>(self)->on_script_dialog(dialog);
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(WINDOW_TITLE).c_str());
  gtk_window_set_default_size(window, WINDOW_WIDTH, WINDOW_HEIGHT);
  // A window that cannot be resized takes its content's requested size.
  gtk_widget_set_size_request(view, WINDOW_WIDTH, WINDOW_HEIGHT);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, TRUE);
  // The bytes are wrapped without a copy, so the icon array must stay valid as long as the pixbuf
  // uses it. The pixels are 8-bit RGBA, four bytes each, which makes a row APP_ICON_SIZE * 4
  // bytes; a 32-pixel icon would have rows of 128.
  GBytes* icon_bytes = g_bytes_new_static(APP_ICON_RGBA, sizeof APP_ICON_RGBA);
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, APP_ICON_SIZE, APP_ICON_SIZE,
                                              APP_ICON_SIZE * 4);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_bytes_unref(icon_bytes);
  // Closing the window ends the process right here, before the window and the view are torn down:
  // answers and progress records already queued for the main loop would otherwise run against a
  // freed view, and a worker may still be in the middle of a run.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // _exit skips the usual flushing of stdio buffers, so every open output
                     // stream is flushed by hand first.
                     std::fflush(nullptr);
                     _exit(0);
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window_), view);

  const std::string start = std::string(PAGE_ORIGIN) + "/index.html";
  webkit_web_view_load_uri(view_, start.c_str());
  // Showing the window also realizes it, which creates the GdkWindow that start_move and
  // window_query ask for.
  gtk_widget_show_all(window_);
  gtk_window_present(window);
  gtk_widget_grab_focus(view);
  return {};
}

RenderingPath Shell::rendering_path() const {
  // The automation build keeps WebKit's default unless told otherwise: WebDriver's screenshot
  // command can hang on the non-composited path. INSTALLER_RENDERING_PATH=auto makes it choose
  // as the product does (benchmarks), "non-composited" forces that path (comparisons).
  if (automation_ == Automation::On) {
    // With the variable unset, or set to an unknown word, the automation build gets WebKit's
    // default; "auto" falls through to the choice made from the graphics facts below.
    const char* asked = g_getenv("INSTALLER_RENDERING_PATH");
    if (asked && g_str_equal(asked, "non-composited")) return RenderingPath::NonComposited;
    if (!asked || !g_str_equal(asked, "auto")) return RenderingPath::WebKitDefault;
  }
  return choose_rendering_path(read_graphics_facts());
}

bool Shell::page_is_ours() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && g_str_has_prefix(uri, (std::string(PAGE_ORIGIN) + "/").c_str());
}

void Shell::on_script_message(const std::string& text) {
  // The bridge belongs to the embedded page only; anything else loaded into the view is not heard.
  if (!page_is_ours()) return;
  // Text that does not decode is dropped without an answer, as there is no call number to settle.
  const auto message = decode_page_message(text);
  if (!message) return;
  if (const auto* call = std::get_if<InvokeMessage>(&*message)) {
    invoke(call->id, call->cmd, call->args);
  } else if (const auto* drag = std::get_if<DragMessage>(&*message)) {
    on_drag(*drag);
  } else if (const auto* link = std::get_if<OpenMessage>(&*message)) {
    on_open_link(link->url);
  }
}

// The generation is read once, here on the main thread, and copied into everything the call
// starts. Reading it later would stamp an old page's answer with the new page's number and let it
// through settle.
void Shell::invoke(std::uint64_t call, const std::string& name, const nlohmann::json& args) {
  const std::uint64_t generation = page_generation_;
  auto route = router_.route(name, args, [this, generation](std::uint32_t callback) {
    return open_channel(generation, callback);
  });
  // A call the router refuses is still settled, so the page's promise rejects with the reason
  // instead of staying pending.
  if (!route) return settle(generation, call, std::unexpected(route.error()));
  if (auto* shell_call = std::get_if<ShellCall>(&*route)) {
    // Shell operations touch the window and therefore run right here, on the main thread.
    const auto outcome = run_body([&] { return run_shell_operation(*shell_call); });
    return settle(generation, call, outcome);
  }
  // The body is moved into the task and runs on a worker, so it must not touch the view or the
  // window. The lambda is mutable because the body is emptied afterwards.
  workers_.submit([this, generation, call, body = std::move(std::get<Body>(*route))]() mutable {
    auto outcome = run_body(body);
    // Releases whatever the body still holds (a channel sends its end marker) before answering.
    body = nullptr;
    // The script that settles the call has to run on the main thread, which owns the view and the
    // generation counter. Posting it after the body is released also puts it behind an end marker
    // posted by that release.
    post_to_main([this, generation, call, outcome = std::move(outcome)]() mutable {
      settle(generation, call, std::move(outcome));
    });
  });
}

// Must run on the main thread. A success resolves the page's promise with the JSON value; an error
// rejects it with the message as a JSON string.
void Shell::settle(std::uint64_t generation, std::uint64_t call, std::expected<Json, std::string> outcome) {
  if (generation != page_generation_) return;
  evaluate(outcome ? settle_call_script(call, Settlement::resolve, *outcome)
                   : settle_call_script(call, Settlement::reject, Json(outcome.error())));
}

// Sends the records gathered so far as one script, on the main thread. Further batches are started
// by the completion callback below, so one channel has a single script in flight at a time and its
// records keep their order.
void Shell::send_records(std::uint64_t generation, std::uint32_t callback, const std::shared_ptr<RecordBatch>& batch) {
  const std::vector<std::string> records = batch->send();
  if (records.empty()) return;
  // The page that owned the callback is gone. The batch is told it was delivered, its records are
  // dropped, and no script runs in the new document.
  if (generation != page_generation_) {
    batch->delivered();
    return;
  }
  const std::string script = run_callback_each_script(callback, records);
  // The next batch waits until the page has run this one: whatever arrives meanwhile goes together.
  struct Delivery {
    Shell* shell;
    std::uint64_t generation;
    std::uint32_t callback;
    std::shared_ptr<RecordBatch> batch;
  };
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the Delivery allocated for this call, so it is freed on leaving
        // the callback, also when the script failed.
        std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
        GError* error = nullptr;
        // The finish call returns an owned value or sets an error. Neither is examined: a callback
        // that throws in the page does not stop later records, because delivered is called in both
        // cases.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        g_clear_error(&error);
        if (delivery->batch->delivered() == RecordBatch::Next::Send)
          delivery->shell->send_records(delivery->generation, delivery->callback, delivery->batch);
      },
      new Delivery{this, generation, callback, batch});
}

// Starts the script and returns at once. With no completion callback, its result and errors are
// not seen here.
void Shell::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The batch is shared by the channel and the tasks it posts, so records already queued survive the
// release of the channel.
std::shared_ptr<Channel> Shell::open_channel(std::uint64_t generation, std::uint32_t callback) {
  auto batch = std::make_shared<RecordBatch>();
  return std::make_shared<Channel>([this, generation, callback, batch](const nlohmann::ordered_json& envelope) {
    // An envelope with an "end" key closes the channel and is marked as such; the others are
    // ordinary records.
    const auto kind = envelope.contains("end") ? RecordBatch::Kind::EndMarker : RecordBatch::Kind::Record;
    // A task is posted only when the batch asks for it. Records added while an earlier send is
    // pending join the batch and cost no extra trip through the main loop.
    if (batch->add(script_json(envelope), kind) == RecordBatch::Next::Send)
      post_to_main([this, generation, callback, batch] { send_records(generation, callback, batch); });
  });
}

void Shell::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "the web process crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process ran out of memory"
                                                                        : "the web process was terminated";
  // Once a page has loaded, this line is the whole reaction and the process goes on running.
  std::fprintf(stderr, "codex-ccswitch-installer: %s\n", why);
  // Before the page ever loaded, the shell cannot run at all: that is a failed start-up.
  if (page_generation_ == 0) {
    // The message is flushed before _exit, which would not do it.
    std::fflush(stderr);
    _exit(EXIT_STARTUP_FAILED);
  }
}

void Shell::on_button_press(const GdkEventButton& event) {
  // GDK follows the second and third press of a quick series with extra double- and triple-click
  // events. Skipping those keeps the real press, whose time the move needs.
  if (event.type != GDK_BUTTON_PRESS) return;
  last_press_ = {event.button, event.x_root, event.y_root, event.time};
}

// Continues the last recorded press as a window move run by the window manager, which is why it is
// needed at all: the undecorated window has no title bar to drag.
void Shell::start_move() {
  // The press may already be over by the time the page's message arrives; a move started then
  // would follow the pointer with no button held.
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkModifierType state{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
  // Picks the state bit of the button that was pressed: 1 and 2 map to their own masks, any other
  // button to that of button 3.
  const guint mask = last_press_.button == 1 ? GDK_BUTTON1_MASK : last_press_.button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
  if ((state & mask) == 0) return;
  gint x = 0, y = 0;
  // The position is asked for again because the pointer may have moved since the press. These are
  // root coordinates, as the move call expects, while the time stays that of the original press.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(last_press_.button), x, y, last_press_.time);
}

void Shell::toggle_maximize() {
  GtkWindow* window = GTK_WINDOW(window_);
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

// What a press means is decided by drag_action from the button, the click count and the chain of
// elements; only the resulting action is carried out here.
void Shell::on_drag(const DragMessage& message) {
  switch (drag_action(message.button, message.clicks, message.chain)) {
    case DragAction::Move: start_move(); break;
    case DragAction::ToggleMaximize: toggle_maximize(); break;
    case DragAction::None: break;
  }
}

void Shell::on_open_link(const std::string& url) {
  if (!link_may_open(url)) return;
  open_with_default_handler(url);
}

gboolean Shell::on_script_dialog(WebKitScriptDialog* dialog) {
  // FALSE leaves confirm, prompt and the other dialog types to WebKit's own handling.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  // The page's text is passed through "%s", so a percent sign in it is shown as it is and not read
  // as a format.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                          "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), std::string(WINDOW_TITLE).c_str());
  // The page's alert() returns once the box is dismissed.
  webkit_script_dialog_ref(dialog);
  // Response also fires when the box is closed without pressing OK, so the page resumes either
  // way. The reference taken above is given back only after the dialog has been closed.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint, gpointer dialog) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(dialog);
                     webkit_script_dialog_close(script_dialog);
                     webkit_script_dialog_unref(script_dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show_all(box);
  return TRUE;
}

// Answers one request for a page file. Each file is decompressed on its first request and kept in
// served_, so a reload reads the stored bytes. Failures finish the request with an error, as a
// request left unfinished would keep the page waiting.
void Shell::serve(WebKitURISchemeRequest* request) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = find_page_file(embedded_page(), path ? path : "/");
  if (file == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto cached = served_.find(file->path);
  if (cached == served_.end()) {
    auto bytes = decompress(*file);
    if (!bytes) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // g_bytes_new copies the data, so the decompressed buffer may go at the end of this block. The
    // map owns the reference and is never trimmed.
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    cached = served_.emplace(std::string(file->path), data).first;
  }
  // The stream takes its own reference to the bytes, and the request keeps what it needs of the
  // response, so both local references are released at the end while the cached entry stays.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(cached->second);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(cached->second)));
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(file->path)).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Runs on the main thread, called from invoke. Operations that change the window are handled here;
// the remaining names go to window_query.
Answer Shell::run_shell_operation(const ShellCall& call) {
  const std::string_view name = call.name;
  const Arguments args(name, call.args);
  // These answers concern the program and need no label. An unknown "app:" name falls through to
  // the label check and, if that passes, is refused by window_query.
  if (name.starts_with("app:")) {
    if (name == "app:name") return Json(build_settings::PRODUCT_NAME);
    if (name == "app:version") return Json(build_settings::VERSION);
    if (name == "app:identifier") return Json(build_settings::IDENTIFIER);
    if (name == "app:shell_version")
      return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version()));
    if (name == "app:supports_multiple_windows") return Json(false);
  }
  auto label = args.text("label");
  if (!label) return fail(label.error());
  // There is just one window, so a label other than "main" is an error rather than a silent
  // redirect to it.
  if (*label != WINDOW_LABEL) return fail("window not found: " + *label);
  GtkWindow* window = GTK_WINDOW(window_);
  if (name == "window:close") {
    // This asks for a close as the window manager would. When the window is then destroyed, the
    // handler set in open ends the process.
    gtk_window_close(window);
    return Json(nullptr);
  }
  if (name == "window:minimize") {
    gtk_window_iconify(window);
    return Json(nullptr);
  }
  if (name == "window:focus") {
    gtk_window_present(window);
    return Json(nullptr);
  }
  if (name == "window:start_move") {
    start_move();
    return Json(nullptr);
  }
  if (name == "window:toggle_maximize") {
    toggle_maximize();
    return Json(nullptr);
  }
  return window_query(name, args);
}

// Reads the current facts from GTK on each call and keeps nothing. Sizes and positions are in
// GTK's logical pixels; the scale factor is a query of its own.
Answer Shell::window_query(std::string_view name, const Arguments& args) {
  GtkWindow* window = GTK_WINDOW(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  // Without a GdkWindow the state has no bits set, so the fullscreen and minimized queries answer
  // false.
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  if (name == "window:title") return Json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (name == "window:inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_json(width, height);
  }
  if (name == "window:outer_size" || name == "window:outer_position") {
    GdkRectangle frame{};
    // The frame includes what a window manager draws around the window. Without a GdkWindow the
    // rectangle stays all zero.
    if (gdk_window) gdk_window_get_frame_extents(gdk_window, &frame);
    return name == "window:outer_size" ? size_json(frame.width, frame.height) : point_json(frame.x, frame.y);
  }
  if (name == "window:inner_position") {
    int x = 0, y = 0;
    if (gdk_window) gdk_window_get_origin(gdk_window, &x, &y);
    return point_json(x, y);
  }
  if (name == "window:scale_factor") return Json(gtk_widget_get_scale_factor(window_));
  if (name == "window:theme") {
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // Either sign is enough: the application's dark preference, or "dark" in the theme name in any
    // letter case. "Adwaita-dark" gives "dark" even when the preference is off.
    const bool dark = prefer_dark || (theme && ascii_lower(theme).find("dark") != std::string::npos);
    g_free(theme);
    return Json(dark ? "dark" : "light");
  }
  if (name == "window:is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (name == "window:is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "window:is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (name == "window:is_focused") return Json(static_cast<bool>(gtk_window_is_active(window)));
  if (name == "window:is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (name == "window:is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (name == "window:is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(window_)));
  if (name == "window:is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(window_)));
  if (name == "window:is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(window)));
  // The window is created maximisable and minimisable and never above others, and nothing changes that.
  if (name == "window:is_maximizable" || name == "window:is_minimizable") return Json(true);
  if (name == "window:is_always_on_top") return Json(false);
  if (name == "window:current_monitor")
    return monitor_json(gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr);
  // A display may have no primary monitor; monitor_json then answers null.
  if (name == "window:primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (name == "window:available_monitors") {
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (name == "window:monitor_from_point") {
    auto x = args.number("x");
    if (!x) return fail(x.error());
    auto y = args.number("y");
    if (!y) return fail(y.error());
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      // The right and bottom edges are excluded, so adjoining monitors do not both claim a point.
      // With two 1920-wide monitors side by side from x = 0, x = 1919 is on the first and x = 1920
      // on the second. A point outside them all gives null.
      if (*x >= area.x && *x < area.x + area.width && *y >= area.y && *y < area.y + area.height)
        return monitor_json(monitor);
    }
    return Json(nullptr);
  }
  if (name == "window:cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a pointer device the answer is the point 0, 0.
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return point_json(x, y);
  }
  if (name == "window:get_all_windows") return Json::array({WINDOW_LABEL});
  if (name == "webview:get_all_webviews") return Json::array({{{"label", WINDOW_LABEL}, {"windowLabel", WINDOW_LABEL}}});
  if (name == "webview:position" || name == "webview:size") {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
    return name == "webview:size" ? size_json(allocation.width, allocation.height)
                                  : point_json(allocation.x, allocation.y);
  }
  // Names that matched nothing above end here, so a new query needs its own branch before this
  // line.
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace host
