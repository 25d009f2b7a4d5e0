#include "host/core/process_failure.hpp"

#include <array>
#include <cstdint>

namespace host {

namespace {

std::string_view reason_text(ProcessExitReason reason) {
  switch (reason) {
    case ProcessExitReason::Unexpected:
      return "ended unexpectedly";
    case ProcessExitReason::Unresponsive:
      return "unresponsive";
    case ProcessExitReason::Terminated:
      return "terminated";
    case ProcessExitReason::Crashed:
      return "crashed";
    case ProcessExitReason::LaunchFailed:
      return "could not be started";
    case ProcessExitReason::OutOfMemory:
      return "out of memory";
    case ProcessExitReason::ProfileDeleted:
      return "its data folder was deleted";
    case ProcessExitReason::Other:
      break;
  }
  return "for a reason the runtime names later";
}

// A crash's code is an NTSTATUS, which Windows shows in hexadecimal; a program's own code is small.
std::string exit_code_text(int code) {
  return code < 0 ? hresult_text(static_cast<std::uint32_t>(code)) : std::to_string(code);
}

}  // namespace

FailedProcess failed_process_of_kind(int kind) {
  static constexpr std::array<FailedProcess, 7> KINDS = {
      FailedProcess::Browser,       FailedProcess::MainFrameRenderer, FailedProcess::RendererUnresponsive,
      FailedProcess::FrameRenderer, FailedProcess::Utility,           FailedProcess::SandboxHelper,
      FailedProcess::Gpu,
  };
  // The plug-in processes (7, 8) and the unknown one (9) are Other, as anything newer.
  if (kind < 0 || static_cast<std::size_t>(kind) >= KINDS.size()) return FailedProcess::Other;
  return KINDS[static_cast<std::size_t>(kind)];
}

ProcessExitReason exit_reason_of(int reason) {
  static constexpr std::array<ProcessExitReason, 7> REASONS = {
      ProcessExitReason::Unexpected,     ProcessExitReason::Unresponsive, ProcessExitReason::Terminated,
      ProcessExitReason::Crashed,        ProcessExitReason::LaunchFailed, ProcessExitReason::OutOfMemory,
      ProcessExitReason::ProfileDeleted,
  };
  if (reason < 0 || static_cast<std::size_t>(reason) >= REASONS.size()) return ProcessExitReason::Other;
  return REASONS[static_cast<std::size_t>(reason)];
}

ProcessFailure process_failure_of(int kind, std::optional<int> reason, std::optional<int> exit_code) {
  ProcessFailure failure{failed_process_of_kind(kind)};
  if (reason) failure.reason = exit_reason_of(*reason);
  if (failure.process != FailedProcess::RendererUnresponsive) failure.exit_code = exit_code;
  return failure;
}

std::string process_failure_text(const ProcessFailure& failure) {
  std::string text(failed_process_text(failure.process));
  if (!failure.reason && !failure.exit_code) return text;
  text += " (";
  if (failure.reason) text += reason_text(*failure.reason);
  if (failure.reason && failure.exit_code) text += ", ";
  if (failure.exit_code) text += "exit code " + exit_code_text(*failure.exit_code);
  return text + ")";
}

}  // namespace host
