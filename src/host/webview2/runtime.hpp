#pragma once
// The WebView2 runtime, found and started without the runtime's loader DLL.
#include <expected>
#include <string>

#include "host/core/webview_runtime.hpp"
#include "host/webview2/com.hpp"

namespace host {

// A fixed folder from the environment variable or the policy, else the installations the updater
// recorded, channel by channel (see choose_runtime).
RuntimeChoice find_runtime();

// The view's data folder: the environment variable's, else the policy's, else `fallback`.
std::wstring chosen_user_data_folder(const std::wstring& fallback);

// Starts the runtime's environment from its DLL, with the user data in `user_data_folder`; `done`
// gets the outcome on the main thread. The error names what failed.
std::expected<void, std::string> create_environment(
    const RuntimeFound& runtime, const std::wstring& user_data_folder,
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done);

}  // namespace host
