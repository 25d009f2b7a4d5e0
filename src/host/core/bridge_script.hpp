#pragma once
// The script the host puts into the page before the page's own scripts run: the bridge object
// window.__INSTALLER__, the drag-handle walk and the hand-over of external links.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

// Name of the script message handler the page posts to (window.webkit.messageHandlers[name]).
inline constexpr std::string_view MESSAGE_HANDLER = "installer";
// Internal hooks through which the host settles calls and runs callbacks.
inline constexpr std::string_view PAGE_HOOKS = "__INSTALLER_HOST__";

// How the page's messages reach the host: WebKit's script message handler MESSAGE_HANDLER, or
// WebView2's window.chrome.webview.postMessage. Either way a message is one JSON text.
enum class PageTransport { WebKitMessageHandler, ChromeWebView };
std::string_view transport_name(PageTransport transport);

std::string bridge_script(std::string_view window_label, PageTransport transport);

// How a call ends in the page: its promise resolves with the answer or rejects with the failure.
enum class Settlement { resolve, reject };

// Script text that settles call `id` in the page with `value`.
// Values enter the script only through the JSON writer, never as raw text.
std::string settle_call_script(std::uint64_t id, Settlement settlement, const nlohmann::ordered_json& value);

// A value as JSON text for a script: the only way values enter scripts.
std::string script_json(const nlohmann::ordered_json& value);
// Script text that runs callback `callback` once per value, in order, each value being JSON text
// written by script_json(); one evaluation for a whole batch of channel deliveries. An unknown
// callback is skipped.
std::string run_callback_each_script(std::uint32_t callback, std::span<const std::string> values);

}  // namespace host
