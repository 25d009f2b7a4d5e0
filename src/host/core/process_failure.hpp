#pragma once
// A lost process of the view's runtime as the runtime reports it (which process, and from its
// event's second version on, why and with which exit code), read from the runtime's own numbers,
// and the line written for it. The WebView2 backend only reads the numbers off the event.
#include <optional>
#include <string>
#include <string_view>

#include "host/core/window_policy.hpp"

namespace host {

enum class ProcessExitReason {
  Unexpected,
  Unresponsive,
  Terminated,
  Crashed,
  LaunchFailed,
  OutOfMemory,
  ProfileDeleted,
  Other
};

struct ProcessFailure {
  FailedProcess process = FailedProcess::Other;
  std::optional<ProcessExitReason> reason{};  // unknown to runtimes before the event's second version
  std::optional<int> exit_code{};
};

// The runtime's numbering (COREWEBVIEW2_PROCESS_FAILED_KIND_* and _REASON_*, in the SDK's order);
// numbers it adds later are Other.
FailedProcess failed_process_of_kind(int kind);
ProcessExitReason exit_reason_of(int reason);

// A failure from the runtime's numbers; `reason` and `exit_code` only where the event gives them.
// An unresponsive renderer has not exited: its exit code says nothing and is left out.
ProcessFailure process_failure_of(int kind, std::optional<int> reason, std::optional<int> exit_code);

// The line for standard error: failed_process_text, then the reason and exit code when known, as in
// "the GPU process exited; the runtime starts it again (crashed, exit code 0xC0000005)".
std::string process_failure_text(const ProcessFailure& failure);

}  // namespace host
