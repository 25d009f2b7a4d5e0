// The launcher-entry signal on a private session bus (the test runs under dbus-run-session): a run
// shows its progress on the launcher icon and takes it away when it ends; without a bus nothing
// fails.
#include "host/gtk/launcher_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The defaults stand for a signal that lacks a property, because the parser writes only the values
// it finds.
struct Update {
  std::string app;
  double progress = 0;
  bool visible = false;
};

// A second connection to the same bus, hearing every launcher-entry signal.
class Listener {
 public:
  // Opens a connection of its own from the bus address instead of taking GLib's shared session
  // connection, so the signals really travel over the bus. The message-bus flag makes GLib
  // register with the bus, without which no signals would be routed here.
  Listener() {
    g_autoptr(GError) error = nullptr;
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) throw std::runtime_error(error ? error->message : "no session bus");
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) throw std::runtime_error(error->message);
    // The null sender and object path match any sender and path. GLib delivers the callback
    // through the main context of this thread, so nothing is heard until wait_for iterates it.
    id_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Listener::heard, this, nullptr);
    // The match rule is in place once the bus has answered a call made after it.
    g_autoptr(GVariant) ping =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  }
  // The subscription holds this object's address and the destructor releases the connection, so a
  // copy would release it twice and the callback would still reach only the first object.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // The subscription id belongs to this connection, so it is cancelled before the reference is
  // dropped.
  ~Listener() {
    g_dbus_connection_signal_unsubscribe(bus_, id_);
    g_object_unref(bus_);
  }

  // Waits until `count` updates were heard (or a minute went by, which fails the test).
  const std::vector<Update>& wait_for(std::size_t count) {
    // Monotonic time counts microseconds, so the limit is 60 * 1,000,000 ahead and does not move
    // with changes to the wall clock.
    const gint64 give_up = g_get_monotonic_time() + gint64{60} * G_USEC_PER_SEC;
    while (heard_.size() < count && g_get_monotonic_time() < give_up) g_main_context_iteration(nullptr, FALSE);
    // Also reached when time runs out, so callers check the size before they index.
    return heard_;
  }

 private:
  static void heard(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                    gpointer self) {
    Update update;
    const char* app = nullptr;
    GVariant* properties = nullptr;
    // `&s` borrows the string from the parameters, while `@a{sv}` hands over a new reference that
    // has to be released below.
    g_variant_get(parameters, "(&s@a{sv})", &app, &properties);
    update.app = app;
    g_variant_lookup(properties, "progress", "d", &update.progress);
    g_variant_lookup(properties, "progress-visible", "b", &update.visible);
    g_variant_unref(properties);
    static_cast<Listener*>(self)->heard_.push_back(update);
  }

  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
  std::vector<Update> heard_;
};

// Builds one progress report for a step, running unless told otherwise, with its last field left
// empty.
ProgressUpdate at(Step step, std::uint8_t progress, StepStatus status = StepStatus::running) {
  return {step, status, progress, std::nullopt};
}

// Four signals are expected: 0 at the start, 0.1 and 0.2 for 30 and 60 percent of the step, and a
// last one that hides the bar, whether the run succeeded or failed.
TEST(LauncherEntry, ARunShowsItsProgressThenIsCleared) {
  struct Case {
    const char* name;
    bool succeeded;
  };
  for (const Case c : {Case{"the run succeeds", true}, Case{"the run fails", false}}) {
    // The listener comes first, since signals sent before its match rule exists would be lost.
    Listener listener;
    host::LauncherEntry launcher;
    {
      host::TaskbarRun run(&launcher, false, true);
      run.record(at(Step::ccswitch, 30));
      run.record(at(Step::ccswitch, 60));
      run.ended(c.succeeded);
    }
    const auto& heard = listener.wait_for(4);
    ASSERT_EQ(heard.size(), 4u) << c.name;
    const double expected[] = {0, 0.1, 0.2};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(heard[i].app, "application://codex-ccswitch-installer.desktop") << c.name;
      EXPECT_TRUE(heard[i].visible) << c.name << " update " << i;
      EXPECT_DOUBLE_EQ(heard[i].progress, expected[i]) << c.name << " update " << i;
    }
    EXPECT_FALSE(heard[3].visible) << c.name;
  }
}

TEST(LauncherEntry, WithoutASessionBusNothingFails) {
  const char* kept = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the pointer from getenv may no longer hold once the variable is set anew.
  const std::string before = kept ? kept : "";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/launcher-entry-test-bus", TRUE);
  {
    // The inner scope ends before the address is restored, so construction, reports and
    // destruction all happen without a reachable bus. Nothing is asserted: the test passes when
    // none of it throws or crashes.
    host::LauncherEntry launcher;
    host::TaskbarRun run(&launcher, true, true);
    run.record(at(Step::ccswitch, 50));
    run.ended(false);
  }
  g_setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), TRUE);
}

}  // namespace
