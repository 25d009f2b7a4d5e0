#pragma once
// What both window backends decide alike about the view's runtime: how often a failed creation of
// the view is tried again, what the user is told when start-up fails for good, which lost helper
// processes end the page and which are survived, and how a script the runtime refuses to run is
// tried again. Toolkit-free; each backend maps its toolkit's events onto these.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Creating the view's environment or its controller can fail for a moment (a copy that has just
// closed still holds the view's data folder, an elevated and a normal copy at once): a failed
// creation is tried again after STARTUP_RETRY_DELAY, up to STARTUP_ATTEMPTS tries in all.
inline constexpr int STARTUP_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds STARTUP_RETRY_DELAY{400};
// Whether a creation that has now failed `failures` times (1 after the first) is tried again.
bool retry_startup(int failures);

// When the window first appears: as the page begins to draw, or SHOW_AT_THE_LATEST after the window
// was made, whichever comes first, and once only. A slow first start shows no empty box for long,
// and a start that fails before then shows none at all.
inline constexpr std::chrono::milliseconds SHOW_AT_THE_LATEST{1500};
enum class ShowCause { WindowMade, PageDrawing, Deadline };
enum class ShowStep { ArmDeadline, Show, Nothing };
class FirstShow {
 public:
  // What the backend does on `cause`: start the SHOW_AT_THE_LATEST timer, show the window, or
  // nothing (it is shown already).
  ShowStep on(ShowCause cause);

 private:
  enum class Phase { Hidden, Shown };
  Phase phase_ = Phase::Hidden;
};

// Closing the window ends the process at once with status 0, also in the middle of an
// installation: nothing queued for the window may run against a view that is going away, and a
// worker may still be busy. `let_go_of_view` runs first (a view that holds files releases them,
// so a copy started a moment later gets them), then every stream is flushed.
[[noreturn]] void end_with_window(const std::function<void()>& let_go_of_view = {});

// "0x8007139F": an HRESULT as Windows shows it.
std::string hresult_text(std::uint32_t hresult);
// What the product's message box says when the window cannot start, with the system's code.
std::string startup_failure_text(std::uint32_t hresult);

// The runtime's processes, as the view reports their loss.
enum class FailedProcess {
  Browser,            // the browser process: the view is gone with it
  MainFrameRenderer,  // the renderer of the page itself
  FrameRenderer,      // the renderer of a frame inside the page
  RendererUnresponsive,
  Gpu,
  Utility,  // network, storage, audio and other services, which the runtime restarts
  SandboxHelper,
  Other,  // plug-ins and anything the runtime names later
};
enum class ProcessLoss { EndsPage, Survived };
ProcessLoss process_loss(FailedProcess process);
// The line written to standard error for the loss.
std::string_view failed_process_text(FailedProcess process);

// A script the runtime refused to run (it never calls the completion then): after `refusals`
// refusals of the same script, the delay before it is run again, or nothing when it is given up
// (its completion then runs all the same, so deliveries after it never stall).
std::optional<std::chrono::milliseconds> refused_script_retry(int refusals);
inline constexpr int REFUSED_SCRIPT_ATTEMPTS = 50;

}  // namespace host
