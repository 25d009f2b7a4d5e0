#pragma once
// The installation engine's inner pieces, shared by its steps and reachable from the tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.hpp"
#include "common/error.hpp"
#include "installer/http_client.hpp"
#include "installer/installer.hpp"
#include "installer/process.hpp"

namespace installer {

// The Windows Codex installation (winget, Store page). It sends its own "codex" running records;
// the engine sends the closing "completed"/"error" record from its result. Its only error is
// "无法启动 winget".
using CodexStep = std::function<Result<void>(const Settings& settings, Channel& channel, ProcessRunner& processes)>;

// Outside effects of a run, replaceable by tests. Everything else that differs between systems is
// chosen by the build (the *_posix.cpp and windows/*_windows.cpp files).
struct Dependencies {
  std::shared_ptr<ProcessRunner> processes;  // never null in a run
  CodexStep codex_step;  // the Windows build's step; empty elsewhere, where Codex is skipped
  std::function<void(std::chrono::milliseconds)> sleep;  // the pauses between deep links
};

// The product's dependencies: the real process runner, real sleeps, and the Codex step of the build.
Dependencies default_dependencies();

Result<void> run_installation(const Settings& settings, const RunRequest& request, Channel& channel,
                              const Dependencies& deps);

// Sends one progress record; never fails (an undeliverable record is dropped).
void report(Channel& channel, Step step, StepStatus status, std::uint8_t progress, std::optional<std::string> log);

// {TMPDIR or /tmp}/codex-installer, created with mode 0700. An existing entry is used only when it is
// a real directory owned by the current user.
std::filesystem::path temp_dir_path();
Result<std::filesystem::path> get_temp_dir();

struct RunContext {
  const Settings& settings;
  const Dependencies& deps;
  HttpClient& client;
  const std::filesystem::path& temp_dir;
  Channel& channel;
};

// Runs the steps "codex", "ccswitch" and "config" in order; returns the first fatal error.
Result<void> install_steps(const RunContext& ctx, const RunRequest& request);

}  // namespace installer
