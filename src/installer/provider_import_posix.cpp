// Opening the import links on Linux: xdg-open, started like any other program.
#include "installer/provider_import.hpp"

namespace installer {

Result<void> open_url(ProcessRunner& processes, const std::string& url) {
  // xdg-open's exit status says nothing about CC-switch; only a failure to start it counts.
  auto run = processes.run({"xdg-open", {url}}, Output::inherit);
  if (!run)
    return fail("无法唤起 CC-switch（打开 ccswitch:// 链接失败）：" + run.error().message +
                "。请确认 CC-switch 已正确安装。");
  return {};
}

}  // namespace installer
