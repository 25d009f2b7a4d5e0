#include "host/gtk/desktop_proxy.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "host/core/desktop_proxy_choice.hpp"

namespace host {

installer::ProxyLookup desktop_proxy_lookup() {
  // The default resolver is created here, on the main thread, so that it follows changes of the
  // desktop's settings through the main loop.
  std::shared_ptr<GProxyResolver> resolver(G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default())),
                                           g_object_unref);
  return [resolver](const std::string& url) -> std::string {
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) proxies = g_proxy_resolver_lookup(resolver.get(), url.c_str(), nullptr, &error);
    // A resolver that cannot answer (say, a PAC file that fails) leaves the connection direct.
    if (!proxies) return {};
    std::vector<std::string> list;
    for (char** p = proxies; *p; ++p) list.emplace_back(*p);
    return pick_desktop_proxy(list);
  };
}

}  // namespace host
