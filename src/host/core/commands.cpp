#include "host/core/commands.hpp"

#include "system/system_info.hpp"

namespace host {

// Each preparation reads its arguments in table order: the first that fails is the call's rejection.
void add_installer_commands(CommandRouter& router, const installer::Settings& settings, TaskbarPort* taskbar) {
  router.add("get_system_info", [](const Arguments&) -> std::expected<Body, std::string> {
    return Body([]() -> Answer { return to_json(get_system_info()); });
  });

  router.add("validate_api_key", [settings](const Arguments& args) -> std::expected<Body, std::string> {
    auto api_key = TRY(args.text("apiKey"));
    return Body([settings, api_key = std::move(api_key)]() -> Answer {
      return to_json(TRY(installer::validate_api_key(settings, api_key)));
    });
  });

  router.add("test_connection", [settings](const Arguments& args) -> std::expected<Body, std::string> {
    auto endpoint = TRY(args.text("endpoint"));
    auto api_key = TRY(args.text("apiKey"));
    return Body([settings, endpoint = std::move(endpoint), api_key = std::move(api_key)]() -> Answer {
      return Json(TRY(installer::test_connection(settings, endpoint, api_key)));
    });
  });

  router.add("run_installation", [settings, taskbar](const Arguments& args) -> std::expected<Body, std::string> {
    auto api_key = TRY(args.text("apiKey"));
    auto api_endpoint = TRY(args.text("apiEndpoint"));
    auto install_codex = TRY(args.flag("installCodex"));
    auto install_ccswitch = TRY(args.flag("installCcswitch"));
    auto install_path = TRY(args.text("installPath"));
    auto on_progress = TRY(args.channel("onProgress"));
    installer::RunRequest request{std::move(api_key), std::move(api_endpoint), install_codex, install_ccswitch,
                                  std::move(install_path)};
    return Body([settings, taskbar, request = std::move(request), channel = std::move(on_progress)]() -> Answer {
      TaskbarRun shown(taskbar, request.install_codex, request.install_ccswitch);
      Channel to_page([&](const ProgressUpdate& update) {
        channel->send(update);
        shown.record(update);
      });
      auto outcome = installer::run_installation(settings, request, to_page);
      shown.ended(outcome.has_value());
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      return Json(true);
    });
  });
}

}  // namespace host
