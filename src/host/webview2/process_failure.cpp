#include "host/webview2/process_failure.hpp"

namespace host {

// The core reads the runtime's numbers; these are the ones it knows.
static_assert(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED == 0 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED == 1 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE == 2 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED == 3 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED == 4 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED == 5 &&
              COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED == 6);
static_assert(COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED == 0 &&
              COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE == 1 &&
              COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED == 2 && COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED == 3 &&
              COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED == 4 &&
              COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY == 5 &&
              COREWEBVIEW2_PROCESS_FAILED_REASON_PROFILE_DELETED == 6);

ProcessFailure read_process_failure(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  std::optional<int> reason;
  std::optional<int> exit_code;
  ComPtr<ICoreWebView2ProcessFailedEventArgs2> more;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                     reinterpret_cast<void**>(more.GetAddressOf())))) {
    COREWEBVIEW2_PROCESS_FAILED_REASON why{};
    if (SUCCEEDED(more->get_Reason(&why))) reason = static_cast<int>(why);
    int code = 0;
    if (SUCCEEDED(more->get_ExitCode(&code))) exit_code = code;
  }
  return process_failure_of(static_cast<int>(kind), reason, exit_code);
}

}  // namespace host
