#pragma once
// The installation engine's inner pieces, shared by its steps and reachable from the tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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
  CodexStep codex_step;                      // the Windows build's step; empty elsewhere, where Codex is skipped
  std::function<void(std::chrono::milliseconds)> sleep;  // the pauses between deep links
};

// The product's dependencies: the real process runner, real sleeps, and the Codex step of the build.
Dependencies default_dependencies();

Result<void> run_installation(const Settings& settings, const RunRequest& request, Channel& channel,
                              const Dependencies& deps);

// Sends one progress record; never fails (an undeliverable record is dropped). `download` carries the
// byte figures while a download is under way.
void report(Channel& channel, Step step, StepStatus status, std::uint8_t progress, std::optional<std::string> log,
            std::optional<DownloadFigures> download = std::nullopt);

// Fails a run that another copy of the installer is in the middle of.
inline constexpr const char* RUN_IN_PROGRESS_TEXT = "另一个安装正在进行中，请等待它完成后再试";

// The run's temporary directory, held for the whole run. Its lock is one the system drops when the
// process ends, however it ends (on Linux an exclusive advisory lock on the directory's descriptor, on
// Windows a named mutex): two copies of the installer never share the directory (the cleanup of one
// would remove the download of the other), and a killed run never blocks the next.
class TempDir {
 public:
  struct Hold;  // the system's hold on the directory, defined in temp_dir_<system>.cpp
  TempDir(std::filesystem::path path, std::unique_ptr<Hold> hold);
  TempDir(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Removes the directory and everything in it. A link inside (a symbolic link, a junction, any
  // reparse point) is removed as itself and never walked into. Removing what is already gone
  // succeeds. Call it once, at the end of the run.
  Result<void> remove();

 private:
  std::filesystem::path path_;
  std::unique_ptr<Hold> hold_;
};

// Fails a run whose temporary directory is not a plain directory of the current user.
inline std::string unsafe_temp_dir_text(const std::string& dir) {
  return "临时目录 " + dir + " 不安全（不属于当前用户或为符号链接），已停止安装";
}

// {TMPDIR or /tmp}/codex-installer (on Windows in the user's temporary folder), created with mode 0700. An existing
// entry is used only when it is a real directory owned by the current user, and is made private (0700) first. Fails
// with RUN_IN_PROGRESS_TEXT, having changed nothing, while another process holds the directory.
std::filesystem::path temp_dir_path();
Result<TempDir> get_temp_dir();

struct RunContext {
  const Settings& settings;
  const Dependencies& deps;
  HttpClient& client;
  const std::filesystem::path& temp_dir;
  Channel& channel;
  // When placement started CC-switch: the pause before the first import link counts from then,
  // since placement already spent part of it watching the program.
  mutable std::optional<std::chrono::steady_clock::time_point> ccswitch_started{};
};

// Runs the steps "codex", "ccswitch" and "config" in order; returns the first fatal error.
Result<void> install_steps(const RunContext& ctx, const RunRequest& request);

}  // namespace installer
