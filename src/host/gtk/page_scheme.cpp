/*
 * Answers the webview's page requests from files embedded in the program. `register_on` hands
 * WebKit a raw pointer to this object, and each later request comes back through it to `serve`.
 * There the path is looked up, the file is decompressed if `served_` lacks it, and the reply
 * streams from the cached bytes. Every path through `serve` finishes the request, since WebKit
 * would otherwise leave the load pending.
 */
#include "host/gtk/page_scheme.hpp"

#include "host/core/page_assets.hpp"

namespace host {

void PageScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        at_callback_boundary([&] { static_cast<PageScheme*>(self)->serve(request); });
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::serve(WebKitURISchemeRequest* request) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = find_page_file(embedded_page(), path ? path : "/");
  if (file == nullptr) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The key is the found file's own path, so different request paths that resolve to one file
  // share an entry.
  auto cached = served_.find(file->path);
  if (cached == served_.end()) {
    auto bytes = decompress(*file);
    if (!bytes) {
      g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, bytes.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    // `g_bytes_new` copies, so the decompressed buffer may go at the end of this block.
    cached = served_.emplace(std::string(file->path), GBytesPtr(g_bytes_new(bytes->data(), bytes->size()))).first;
  }
  GBytes* data = cached->second.get();
  // The stream takes its own reference to the bytes, so WebKit can go on reading after this
  // function returns.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(data);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(file->path)).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace host
