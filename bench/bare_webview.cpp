// The smallest WebKitGTK program the start-up benchmark compares the installer with: one 800x600
// window and one webview, nothing else (no bridge, no commands, no icon). It serves either the
// installer's own embedded page from the same "installer" scheme (which then runs in preview mode)
// or a minimal page, and prints "ready" when the page posts it, as the automation build does.
//
// Usage: bare_webview installer-page|minimal-page
#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/core/page_assets.hpp"

namespace {

// Two animation frames after its first render, like the installer's page.
constexpr const char* MINIMAL_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head>
<body><div id="root">Hello</div><script>
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage('ready')));
</script></body></html>)";

bool g_minimal = false;

void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_minimal) return finish(request, g_bytes_new_static(MINIMAL_PAGE, std::strlen(MINIMAL_PAGE)), "text/html");
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const host::EmbeddedFile* file = host::find_page_file(host::embedded_page(), path ? path : "/");
  Result<std::string> bytes = file ? host::decompress(*file) : fail("not part of the page");
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish(request, g_bytes_new(bytes->data(), bytes->size()), std::string(host::content_type_for(file->path)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "installer-page") != 0 && std::strcmp(argv[1], "minimal-page") != 0)) {
    std::fprintf(stderr, "usage: bare_webview installer-page|minimal-page\n");
    return 2;
  }
  g_minimal = std::strcmp(argv[1], "minimal-page") == 0;
  int one = 1;
  char* args[] = {argv[0], nullptr};
  char** argp = args;
  gtk_init(&one, &argp);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "installer", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer /* the message, unread */, gpointer) {
                     std::fputs("ready\n", stdout);
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "installer://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
