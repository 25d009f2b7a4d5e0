// Opening the import links on Linux: xdg-open, started like any other program.
#include "installer/provider_import.hpp"

namespace installer {

Result<void> open_url(ProcessRunner& processes, const std::string& url, std::chrono::milliseconds limit) {
  // xdg-open's exit status says nothing about CC-switch; only a failure to start it counts. Without
  // a desktop it knows, it runs the handler itself and stays as long as CC-switch runs.
  auto run = processes.run_at_most({"xdg-open", {url}}, limit);
  if (!run)
    return fail("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：" + run.error().message +
                "。请确认 CC-switch 已正确安装。");
  return {};
}

}  // namespace installer
