/*
 * Runs an installation in a fixed order: the Codex step and the CC-switch step when requested,
 * then the provider import, and the cleanup last, whether the steps succeeded, failed or threw. A
 * failed Codex step is only reported, while a failed CC-switch installation or import ends the
 * steps and becomes the result. Progress goes to the caller's channel as records along the way.
 */
#include <string>
#include <system_error>
#include <thread>

#include "installer/ccswitch_download.hpp"
#include "installer/codex_step.hpp"
#include "installer/engine.hpp"
#include "installer/provider_import.hpp"

namespace installer {
namespace {

void run_codex_step(const RunContext& ctx) {
  // Only the Windows build has a Codex step: the Store app exists nowhere else.
  if (!ctx.deps.codex_step) {
    report(ctx.channel, Step::codex, StepStatus::completed, 100,
           "当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）");
    return;
  }
  // The step's error stays in this function: it becomes an error record and nothing is returned,
  // so the caller goes on to CC-switch and the import.
  Result<void> result = ctx.deps.codex_step(ctx.settings, ctx.channel, *ctx.deps.processes);
  if (result) {
    report(ctx.channel, Step::codex, StepStatus::completed, 100, "Codex 安装步骤完成");
  } else {
    report(ctx.channel, Step::codex, StepStatus::error, 100,
           "Codex 未能自动安装：" + result.error().message +
               "。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）");
  }
}

void cleanup(Channel& channel, TempDir& dir) {
  report(channel, Step::cleanup, StepStatus::running, 30, "正在清理临时文件...");
  if (auto removed = dir.remove(); !removed) {
    // A failed removal still counts as a completed step at 100 and only its message is shown, so
    // leftover files never turn a finished installation into a failed one.
    report(channel, Step::cleanup, StepStatus::completed, 100, "清理时出现非致命问题：" + removed.error().message);
  } else {
    report(channel, Step::cleanup, StepStatus::completed, 100, "临时文件清理完成");
  }
}

}  // namespace

void report(Channel& channel, Step step, StepStatus status, std::uint8_t progress, std::optional<std::string> log,
            std::optional<DownloadFigures> download) {
  try {
    channel.send(ProgressUpdate{step, status, progress, std::move(log), download});
  } catch (...) {
    // Copying the texts can only fail for want of memory; the record is dropped like any other.
  }
}

Result<void> install_steps(const RunContext& ctx, const RunRequest& request) {
  if (!request.install_path.empty()) {
    report(ctx.channel, Step::config, StepStatus::running, 0,
           "安装目录：" + request.install_path + "（注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）");
  }
  if (request.install_codex) run_codex_step(ctx);
  if (request.install_ccswitch) {
    report(ctx.channel, Step::ccswitch, StepStatus::running, 0, "开始安装 CC-switch...");
    // On failure this returns at once, so neither the completed record nor the import below
    // happens.
    TRY(download_and_install_ccswitch(ctx));
    report(ctx.channel, Step::ccswitch, StepStatus::completed, 100, "CC-switch 安装完成");
  }
  report(ctx.channel, Step::config, StepStatus::running, 10,
         std::string("正在把 ") + PROVIDER_NAME + " 导入 CC-switch（会唤起 CC-switch 窗口）...");
  // A Codex provider only where Codex can be installed: a build without a Codex step skipped it above.
  const bool codex_offered = request.install_codex && ctx.deps.codex_step;
  // This looks at whether a Codex step exists, not at how it ended: after a failed Codex step the
  // Codex provider is still imported. Without a requested or available step only the Claude one
  // is.
  const ImportApps apps = codex_offered ? ImportApps::claude_and_codex : ImportApps::claude;
  TRY(import_providers_via_deeplink(ctx, request.api_key, request.api_endpoint, apps));
  report(ctx.channel, Step::config, StepStatus::completed, 100, "已发送导入请求，请在弹出的 CC-switch 中确认");
  return {};
}

Dependencies default_dependencies() {
  Dependencies deps;
  deps.processes = system_process_runner();
  deps.codex_step = system_codex_step();
  deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return deps;
}

Result<void> run_installation(const Settings& settings, const RunRequest& request, Channel& channel,
                              const Dependencies& deps) {
  auto client = TRY_WRAP(
      HttpClient::create(HttpClientConfig{settings.connect_timeout, settings.request_timeout, settings.desktop_proxy}),
      "初始化 HTTP 客户端失败");
  // The client and the directory are made before the try block, so a failure of either returns
  // without any cleanup record.
  auto temp_dir = TRY(get_temp_dir());

  const RunContext ctx{settings, deps, client, temp_dir.path(), channel};
  Result<void> result;
  try {
    result = install_steps(ctx, request);
  } catch (...) {
    // Whatever ends the steps, the cleanup step still runs; the command boundary reports the rest.
    cleanup(channel, temp_dir);
    throw;
  }
  // This runs for success and for a returned error alike, before the result is handed back, and
  // leaves that result unchanged.
  cleanup(channel, temp_dir);
  return result;
}

Result<void> run_installation(const Settings& settings, const RunRequest& request, Channel& channel) {
  return run_installation(settings, request, channel, default_dependencies());
}

}  // namespace installer
