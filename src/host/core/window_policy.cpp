#include "host/core/window_policy.hpp"

#include <cstdio>
#include <cstdlib>

namespace host {

// With five attempts, counts 1 to 4 allow another try and the fifth failure is final; a count of 0
// is no failure, so it answers false.
bool retry_startup(int failures) { return failures >= 1 && failures < STARTUP_ATTEMPTS; }

ShowStep FirstShow::on(ShowCause cause) {
  if (phase_ == Phase::Shown) return ShowStep::Nothing;
  if (cause == ShowCause::WindowMade) return ShowStep::ArmDeadline;
  phase_ = Phase::Shown;
  return ShowStep::Show;
}

void end_with_window(const std::function<void()>& let_go_of_view) {
  if (let_go_of_view) let_go_of_view();
  std::fflush(nullptr);
  std::_Exit(0);
}

std::string hresult_text(std::uint32_t hresult) {
  static constexpr std::string_view digits = "0123456789ABCDEF";
  std::string text = "0x";
  // Takes four bits at a time from the top, so leading zeros stay and the text is always ten
  // characters long: 5 becomes 0x00000005.
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(hresult >> shift) & 0xFU];
  return text;
}

std::string startup_failure_text(std::uint32_t hresult) {
  return "安装程序的窗口未能启动（错误代码 " + hresult_text(hresult) +
         "）。请关闭其他正在运行的安装程序后重试；如果问题仍然存在，请重新启动电脑，或重新安装 Microsoft Edge "
         "WebView2 运行时。";
}

ProcessLoss process_loss(FailedProcess process) {
  switch (process) {
    case FailedProcess::Browser:
    case FailedProcess::MainFrameRenderer:
      return ProcessLoss::EndsPage;
    case FailedProcess::FrameRenderer:
    case FailedProcess::RendererUnresponsive:
    case FailedProcess::Gpu:
    case FailedProcess::Utility:
    case FailedProcess::SandboxHelper:
    case FailedProcess::Other:
      break;
  }
  // A value outside the listed ones also lands here, so an unknown loss leaves the page running.
  return ProcessLoss::Survived;
}

std::string_view failed_process_text(FailedProcess process) {
  switch (process) {
    case FailedProcess::Browser:
      return "the browser process exited";
    case FailedProcess::MainFrameRenderer:
      return "the web process was terminated";
    case FailedProcess::FrameRenderer:
      return "a frame's web process exited; the page goes on";
    case FailedProcess::RendererUnresponsive:
      return "the web process stopped responding for a while; the page goes on";
    case FailedProcess::Gpu:
      return "the GPU process exited; the runtime starts it again";
    case FailedProcess::Utility:
      return "a utility process exited; the runtime starts it again";
    case FailedProcess::SandboxHelper:
      return "the sandbox helper process exited; the page goes on";
    case FailedProcess::Other:
      break;
  }
  return "a helper process exited; the page goes on";
}

std::optional<std::chrono::milliseconds> refused_script_retry(int refusals) {
  // Refusals 1 to 4 wait 20 ms and 5 to 49 wait 100 ms, 4580 ms together; the 50th gives up.
  if (refusals < 1 || refusals >= REFUSED_SCRIPT_ATTEMPTS) return std::nullopt;
  // Quick at first (a navigation in progress), then every 100 ms: about five seconds in all.
  return std::chrono::milliseconds(refusals < 5 ? 20 : 100);
}

}  // namespace host
