/*
 * Registers the page's commands with the router, each as two nested closures. The outer one runs
 * when a call is routed: it decodes the arguments and answers the rejection text at the first that
 * fails. The inner one is the body, which does the work once somebody runs it. Bodies own the
 * settings and decoded values they use, so they do not depend on the argument object, but
 * `taskbar` is held as a bare pointer and has to outlive them.
 */
#include "host/core/commands.hpp"

#include "system/system_info.hpp"

namespace host {

void add_installer_commands(CommandRouter& router, const installer::Settings& settings, TaskbarPort* taskbar) {
  router.add("get_system_info", [](const Arguments&) -> std::expected<Body, std::string> {
    return Body([]() -> Answer { return to_json(get_system_info()); });
  });

  router.add("validate_api_key", [settings](const Arguments& args) -> std::expected<Body, std::string> {
    INSTALLER_TRY_ARG(api_key, args.text("apiKey"));
    return Body([settings, api_key = std::move(*api_key)]() -> Answer {
      auto result = installer::validate_api_key(settings, api_key);
      if (!result) return std::unexpected(std::move(result.error()));
      return to_json(*result);
    });
  });

  router.add("test_connection", [settings](const Arguments& args) -> std::expected<Body, std::string> {
    INSTALLER_TRY_ARG(endpoint, args.text("endpoint"));
    INSTALLER_TRY_ARG(api_key, args.text("apiKey"));
    return Body([settings, endpoint = std::move(*endpoint), api_key = std::move(*api_key)]() -> Answer {
      auto reachable = installer::test_connection(settings, endpoint, api_key);
      if (!reachable) return std::unexpected(std::move(reachable.error()));
      return Json(*reachable);
    });
  });

  router.add("run_installation", [settings, taskbar](const Arguments& args) -> std::expected<Body, std::string> {
    INSTALLER_TRY_ARG(api_key, args.text("apiKey"));
    INSTALLER_TRY_ARG(api_endpoint, args.text("apiEndpoint"));
    INSTALLER_TRY_ARG(install_codex, args.flag("installCodex"));
    INSTALLER_TRY_ARG(install_ccswitch, args.flag("installCcswitch"));
    INSTALLER_TRY_ARG(install_path, args.text("installPath"));
    INSTALLER_TRY_ARG(on_progress, args.channel("onProgress"));
    // Each expected is dereferenced without a check here because INSTALLER_TRY_ARG has already
    // returned for one without a value.
    installer::RunRequest request{std::move(*api_key), std::move(*api_endpoint), *install_codex, *install_ccswitch,
                                  std::move(*install_path)};
    return Body([settings, taskbar, request = std::move(request), channel = std::move(*on_progress)]() -> Answer {
      TaskbarRun shown(taskbar, request.install_codex, request.install_ccswitch);
      // Captures `channel` and `shown` by reference, so it must not be used after this body
      // returns.
      Channel to_page([&](const ProgressUpdate& update) {
        channel->send(update);
        shown.record(update);
      });
      auto outcome = installer::run_installation(settings, request, to_page);
      // Told of both outcomes, before the error is moved out below.
      shown.ended(outcome.has_value());
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      return Json(true);
    });
  });
}

}  // namespace host
