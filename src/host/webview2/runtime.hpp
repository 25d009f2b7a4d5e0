#pragma once
// The WebView2 runtime, found and started without the runtime's loader DLL.
#include <expected>
#include <string>

#include "host/core/webview_runtime.hpp"
#include "host/webview2/com.hpp"

namespace host {

// The environment variable, then the per-user and per-machine installations.
RuntimeChoice find_runtime();

// Starts the runtime's environment from its DLL, with the user data in `user_data_folder`; `done`
// gets the outcome on the main thread. The error names what failed.
std::expected<void, std::string> create_environment(
    const RuntimeFound& runtime, const std::wstring& user_data_folder,
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done);

}  // namespace host
