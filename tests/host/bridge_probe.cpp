// Test helper for bridge_script_check.mjs:
//   bridge_probe script [webkit|chrome.webview]   prints the script the host injects into the page,
//                         for WebKit's message handler (the default) or WebView2's chrome.webview
//   bridge_probe permissions   prints the shell operations the page may ask for, as a JSON array
//   bridge_probe decide   reads a JSON array of element chains on stdin and prints, for each, whether
//                         the host takes the press as a drag
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/bridge_script.hpp"
#include "host/core/command_router.hpp"
#include "host/core/drag_region.hpp"
#include "host/core/page_message.hpp"
#include "host/core/shell_operations.hpp"

int main(int argc, char** argv) try {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "script") {
    const std::string transport = argc > 2 ? argv[2] : "webkit";
    std::cout << host::bridge_script("main", transport == host::transport_name(host::PageTransport::ChromeWebView)
                                                 ? host::PageTransport::ChromeWebView
                                                 : host::PageTransport::WebKitMessageHandler);
    return 0;
  }
  if (mode == "permissions") {
    nlohmann::json names = nlohmann::json::array();
    for (std::string_view name : host::shell_permissions()) names.push_back(name);
    std::cout << names.dump();
    return 0;
  }
  if (mode == "decide") {
    const auto chains = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    nlohmann::json decisions = nlohmann::json::array();
    for (const auto& chain_json : chains) {
      std::vector<host::DragElement> chain;
      // The host's own decoder: the script's descriptions must be ones the host accepts.
      for (const auto& item : chain_json) {
        auto element = host::decode_drag_element(item);
        if (!element) {
          std::cerr << "bridge_probe: the host refuses the element " << item.dump() << "\n";
          return 1;
        }
        chain.push_back(std::move(*element));
      }
      decisions.push_back(host::press_is_drag(chain));
    }
    std::cout << decisions.dump();
    return 0;
  }
  std::cerr << "usage: bridge_probe script|permissions|decide\n";
  return 2;
} catch (const std::exception& e) {
  std::cerr << "bridge_probe: " << e.what() << "\n";
  return 1;
}
