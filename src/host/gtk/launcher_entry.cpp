#include "host/gtk/launcher_entry.hpp"

#include <string>

namespace host {
namespace {

constexpr const char* OBJECT_PATH = "/com/canonical/unity/launcherentry/codex_ccswitch_installer";

}  // namespace

LauncherEntry::LauncherEntry() {
  g_autoptr(GError) error = nullptr;
  // No session bus (a bare console, a service): the launcher simply shows nothing.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) bus_.reset(bus);
}

void LauncherEntry::show(TaskbarState state) {
  if (!bus_) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // Docks have no error colour: a failed run, like a finished one, takes the bar away.
  const bool visible = state.mode == TaskbarMode::normal;
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(visible ? state.fraction : 0.0));
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  const std::string uri(LAUNCHER_APP_URI);
  // A bus that went away only loses the signal.
  g_dbus_connection_emit_signal(bus_.get(), nullptr, OBJECT_PATH, "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

}  // namespace host
