#include "host/core/startup_attempts.hpp"

#include "host/core/window_policy.hpp"

namespace host {

namespace {

std::string stage_name(StartupStage stage) {
  return stage == StartupStage::Environment ? "the WebView2 environment" : "the WebView2 view";
}

}  // namespace

StartupStep StartupAttempts::failed(std::uint32_t hresult) {
  if (!retry_startup(++failures_)) return GiveUpStarting{stage_name(stage_) + " cannot be created"};
  return StartAgain{STARTUP_RETRY_DELAY,
                    stage_name(stage_) + " was not created (" + hresult_text(hresult) + "); trying again"};
}

}  // namespace host
