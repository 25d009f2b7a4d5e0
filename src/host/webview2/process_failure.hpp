#pragma once
// The view's ProcessFailed event read into the core's ProcessFailure: the kind, and the reason and
// exit code where the runtime gives them (its event's second version).
#include "host/core/process_failure.hpp"
#include "host/webview2/com.hpp"

namespace host {

ProcessFailure read_process_failure(ICoreWebView2ProcessFailedEventArgs* args);

}  // namespace host
