// codex-ccswitch-installer: one window showing the embedded wizard page.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <gtk/gtk.h>

#include "build_settings.hpp"
#include "host/core/commands.hpp"
#include "host/core/program_log.hpp"
#include "host/core/worker_pool.hpp"
#include "host/gtk/automation.hpp"
#include "host/gtk/desktop_proxy.hpp"
#include "host/gtk/launcher_entry.hpp"
#include "host/gtk/shell.hpp"

namespace {

// Enough for an installation plus the short checks the page may run alongside it.
constexpr std::size_t WORKER_THREADS = 4;

[[noreturn]] void fail_startup(const char* what, const char* reason) {
  host::log_line(std::string(what) + ": " + reason);
  std::_Exit(host::EXIT_STARTUP_FAILED);
}

}  // namespace

int main() {
  g_set_prgname("codex-ccswitch-installer");
  g_set_application_name(std::string(build_settings::PRODUCT_NAME).c_str());

  // The program takes no options: GTK sees only the program name.
  char program[] = "codex-ccswitch-installer";
  char* args[] = {program, nullptr};
  int argc = 1;
  char** argv = args;
  // Only real displays: the broadway backend would create ~/.cache (via the runtime directory
  // fallback) even when there is no display at all, and start-up must write nothing when it fails.
  gdk_set_allowed_backends("wayland,x11");
  g_autoptr(GError) error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error))
    fail_startup("cannot start the window", error ? error->message : "no display");

  host::CommandRouter router;
  installer::Settings settings = installer::Settings::from_build();
  settings.desktop_proxy = host::desktop_proxy_lookup();
  // Lives as long as the process, like the commands that report to it.
  auto* launcher = new host::LauncherEntry();
  host::add_installer_commands(router, settings, launcher);
  host::add_variant_commands(router);

  // Neither the pool nor the shell is ever destroyed: closing the window ends the process at once,
  // also while an installation is still running on a worker.
  auto* workers = new host::WorkerPool(WORKER_THREADS);
  auto* shell = new host::Shell(std::move(router), *workers, host::AUTOMATION, host::window_rendering_path());
  if (auto opened = shell->open(); !opened) fail_startup("cannot create the window", opened.error().c_str());
  // Sessions start from the event loop, so enabling automation here is in time for the first one.
  host::enable_automation(*shell);

  gtk_main();
  std::fflush(nullptr);
  _exit(0);
}
