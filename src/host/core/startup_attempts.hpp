#pragma once
// Creating the view, stage by stage, as both the environment and the controller are tried: a
// failed creation is tried again a little later (see retry_startup), until the program gives up.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace host {

enum class StartupStage { Environment, View };

// Try the stage again `after` from now; `note` is the line for standard error.
struct StartAgain {
  std::chrono::milliseconds after;
  std::string note;
};
// Start-up has failed for good: `what` says which stage.
struct GiveUpStarting {
  std::string what;
};
using StartupStep = std::variant<StartAgain, GiveUpStarting>;

class StartupAttempts {
 public:
  explicit StartupAttempts(StartupStage stage) : stage_(stage) {}

  // The stage's creation has failed once more, with the system's code `hresult`.
  StartupStep failed(std::uint32_t hresult);

 private:
  StartupStage stage_;
  int failures_ = 0;
};

}  // namespace host
