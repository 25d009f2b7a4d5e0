#pragma once
// The installation's progress on the launcher icon of docks and task managers that follow the
// launcher-entry signal (com.canonical.Unity.LauncherEntry "Update" on the session bus), keyed to
// the installed desktop entry. Without a session bus it shows nothing and fails nothing.
#include <gio/gio.h>

#include <string_view>

#include "host/core/taskbar_progress.hpp"
#include "host/gtk/glib_glue.hpp"

namespace host {

// The installed desktop entry, as docks name the application.
inline constexpr std::string_view LAUNCHER_APP_URI = "application://codex-ccswitch-installer.desktop";

class LauncherEntry final : public TaskbarPort {
 public:
  // Connects to the session bus, if there is one; call on the main thread at start-up.
  LauncherEntry();
  // Any thread: GDBus sends from whichever thread, in call order.
  void show(TaskbarState state) override;

 private:
  GObjectPtr<GDBusConnection> bus_;
};

}  // namespace host
