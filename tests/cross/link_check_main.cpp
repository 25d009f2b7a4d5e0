// Entry point of the Windows link check: refers to every Windows-only piece so that the linker must
// resolve each of them against the Windows system libraries. Never run.
#include <cstdint>
#include <optional>
#include <string>

#include "installer/ccswitch_download.hpp"
#include "installer/ccswitch_placement.hpp"
#include "installer/codex_step.hpp"
#include "installer/provider_import.hpp"
#include "installer/windows/shell.hpp"
#include "system/system_info.hpp"

namespace installer {
// The engine's report lives with the run driver, which this check does not build.
void report(Channel& channel, Step step, StepStatus status, std::uint8_t progress, std::optional<std::string> log) {
  channel.send(ProgressUpdate{step, status, progress, std::move(log)});
}
}  // namespace installer

int main(int argc, char**) {
  if (argc > 0) return 0;
  Channel channel([](const ProgressUpdate&) {});
  auto processes = installer::system_process_runner();
  auto step = installer::system_codex_step();
  (void)step(installer::Settings{}, channel, *processes);
  (void)installer::find_program("winget");
  (void)installer::windows::open_url("ccswitch://v1/import");
  (void)installer::windows::scheme_handler("ccswitch");
  installer::StartWatch watch;
  (void)installer::finalize_ccswitch_install("cc-switch.msi", channel, *processes, watch);
  (void)installer::open_url(*processes, "ccswitch://v1/import", installer::Settings{}.opener_limit);
  (void)installer::package_suits_this_system(installer::fallback_asset_name());
  (void)get_system_info();
  return 0;
}
