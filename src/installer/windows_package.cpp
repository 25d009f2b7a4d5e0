/*
 * Picks the Windows release asset by its file name, runs it through msiexec and then starts
 * whatever program is registered for ccswitch links. Placing the package is a strict sequence: the
 * lookup runs only after msiexec gave an accepted exit code, and the start only after the lookup
 * gave a non-empty path. A failure returns at once with its own message, so progress 98 is
 * reported only after a successful start.
 */
#include "installer/windows_package.hpp"

#include "installer/engine.hpp"

namespace installer {
namespace {

constexpr Step STEP = Step::ccswitch;
constexpr StepStatus RUNNING = StepStatus::running;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Matching is case-sensitive. "a-Windows.msi" passes, while "a-x64-arm64.msi" is refused because
// the ARM tests overrule the x64 one.
bool windows_package_suits(std::string_view name) {
  return name.ends_with(".msi") && (contains(name, "Windows") || contains(name, "x64")) && !contains(name, "arm64") &&
         !contains(name, "aarch64");
}

std::string windows_fallback_asset_name(std::string_view version) {
  return "CC-Switch-" + std::string(version) + "-Windows.msi";
}

std::vector<std::string> msiexec_install_args(const std::string& package) {
  return {"/i", package, "/passive", "/norestart", "ALLUSERS=2", "MSIINSTALLPERUSER=1"};
}

Result<void> place_windows_package(const std::string& package, Channel& channel, ProcessRunner& processes,
                                   const SchemeHandlerLookup& scheme_handler) {
  report(channel, STEP, RUNNING, 95, "正在安装 CC-switch（Windows 安装包）...");
  const auto installed = TRY_WRAP(processes.run({"msiexec.exe", msiexec_install_args(package)}, Output::inherit),
                                  "无法启动 Windows Installer（msiexec）");
  // 3010 and 1641: installed, a restart is pending.
  const int code = installed.exit_code;
  if (code == 1602) return fail("CC-switch 安装已被取消");
  if (code != 0 && code != 3010 && code != 1641)
    return fail("CC-switch 安装包安装失败（msiexec 退出码 " + std::to_string(code) + "）");

  // Calling an empty std::function would throw, so an absent lookup is handled like one that found
  // nothing.
  auto program = scheme_handler ? scheme_handler("ccswitch") : std::nullopt;
  if (!program || program->empty())
    return fail("CC-switch 已安装，但系统中没有 ccswitch:// 链接的处理程序，无法导入供应商");
  if (auto started = processes.start_detached({*program, {}}); !started)
    return fail("CC-switch 已安装到 " + *program + "，但启动失败：" + started.error().message + "。");
  report(channel, STEP, RUNNING, 98, "CC-switch 已安装：" + *program);
  return {};
}

}  // namespace installer
