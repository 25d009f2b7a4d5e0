#include "host/gtk/page_scheme.hpp"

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
  const PageAnswer answer = files_.answer(path ? path : "/");
  if (answer.status != 200) {
    g_autoptr(GError) error = g_error_new_literal(
        G_IO_ERROR, answer.status == 404 ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_INVALID_DATA, answer.problem.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes belong to files_, which lives as long as the scheme.
  g_autoptr(GBytes) data = g_bytes_new_static(answer.body.data(), answer.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(data);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_content_type(response, std::string(answer.content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace host
