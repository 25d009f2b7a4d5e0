/*
 * Checks how the numbers a web runtime reports for a failed process become a decision and a log
 * line. The kind and reason numbers are first mapped to enumerations. Together with the exit code
 * they form one failure record, from which the text is written, while the process alone decides
 * whether the page is lost.
 */
#include "host/core/process_failure.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

// The numbers are the runtime's and do not follow any grouping: 2 is an unresponsive renderer and
// 3 a frame's renderer. Unlisted and negative numbers become Other, so a kind added later does not
// end the page.
TEST(ProcessFailure, TheRuntimesKindNumbersMapOntoTheProcesses) {
  const std::pair<int, FailedProcess> cases[] = {
      {0, FailedProcess::Browser},
      {1, FailedProcess::MainFrameRenderer},
      {2, FailedProcess::RendererUnresponsive},
      {3, FailedProcess::FrameRenderer},
      {4, FailedProcess::Utility},
      {5, FailedProcess::SandboxHelper},
      {6, FailedProcess::Gpu},
      {7, FailedProcess::Other},  // a plug-in
      {8, FailedProcess::Other},  // a plug-in's broker
      {9, FailedProcess::Other},  // unknown
      {42, FailedProcess::Other},
      {-1, FailedProcess::Other},
  };
  for (const auto& [kind, process] : cases) EXPECT_EQ(failed_process_of_kind(kind), process) << kind;
}

TEST(ProcessFailure, TheRuntimesReasonNumbersMapOntoReasons) {
  const std::pair<int, ProcessExitReason> cases[] = {
      {0, ProcessExitReason::Unexpected},     {1, ProcessExitReason::Unresponsive}, {2, ProcessExitReason::Terminated},
      {3, ProcessExitReason::Crashed},        {4, ProcessExitReason::LaunchFailed}, {5, ProcessExitReason::OutOfMemory},
      {6, ProcessExitReason::ProfileDeleted}, {7, ProcessExitReason::Other},        {-3, ProcessExitReason::Other},
  };
  for (const auto& [number, reason] : cases) EXPECT_EQ(exit_reason_of(number), reason) << number;
}

TEST(ProcessFailure, TheLineAddsTheReasonAndExitCodeWhereTheRuntimeGivesThem) {
  const struct {
    int kind;
    // An empty optional means the runtime gave no value, which differs from 0: exit code 0 is
    // still written out.
    std::optional<int> reason;
    std::optional<int> exit_code;
    const char* line;
  } cases[] = {
      // A runtime with only the event's first version: the kind alone, as before.
      {1, std::nullopt, std::nullopt, "the web process was terminated"},
      {6, std::nullopt, std::nullopt, "the GPU process exited; the runtime starts it again"},
      {0, 3, -1073741819, "the browser process exited (crashed, exit code 0xC0000005)"},
      {1, 5, -536870904, "the web process was terminated (out of memory, exit code 0xE0000008)"},
      {4, 2, 1, "a utility process exited; the runtime starts it again (terminated, exit code 1)"},
      {6, 4, 0, "the GPU process exited; the runtime starts it again (could not be started, exit code 0)"},
      // An unresponsive renderer is still running: its exit code is only a placeholder.
      {2, 1, 259, "the web process stopped responding for a while; the page goes on (unresponsive)"},
      {9, 99, std::nullopt, "a helper process exited; the page goes on (for a reason the runtime names later)"},
      {5, std::nullopt, 3, "the sandbox helper process exited; the page goes on (exit code 3)"},
  };
  // Negative exit codes appear as unsigned 32-bit hex: -1073741819 + 4294967296 = 3221225477,
  // which is 0xC0000005. Others stay decimal. Without a reason and an exit code the brackets are
  // left out.
  for (const auto& c : cases)
    EXPECT_EQ(process_failure_text(process_failure_of(c.kind, c.reason, c.exit_code)), c.line) << c.line;
}

TEST(ProcessFailure, OnlyTheBrowserAndThePagesRendererEndThePage) {
  for (int kind = 0; kind < 10; ++kind) {
    // Reason and exit code are the same for each kind, so only the kind can change the outcome.
    const ProcessFailure failure = process_failure_of(kind, 3, 1);
    EXPECT_EQ(process_loss(failure.process) == ProcessLoss::EndsPage, kind == 0 || kind == 1) << kind;
  }
}

}  // namespace
}  // namespace host
