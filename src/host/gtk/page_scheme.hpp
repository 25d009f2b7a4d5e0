#pragma once
// The installer:// scheme: the embedded page served to the webview from memory, as PageFiles
// answers it.
#include <string_view>

#include <webkit2/webkit2.h>

#include "host/core/page_assets.hpp"
#include "host/gtk/glib_glue.hpp"

namespace host {

inline constexpr std::string_view PAGE_SCHEME = "installer";
inline constexpr std::string_view PAGE_ORIGIN = "installer://localhost";

class PageScheme {
 public:
  PageScheme() = default;
  ~PageScheme() = default;
  PageScheme(const PageScheme&) = delete;
  PageScheme& operator=(const PageScheme&) = delete;

  // Serves the scheme to every view of `context`, as a secure, CORS-enabled origin. The server
  // must outlive the context.
  void register_on(WebKitWebContext* context);

 private:
  void serve(WebKitURISchemeRequest* request);

  PageFiles files_{embedded_page()};
};

}  // namespace host
