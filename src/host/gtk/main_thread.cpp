/*
 * A posted job lives on the heap, owned by its GLib source: `run_once` calls it on the main loop
 * and removes the source, whose removal frees the job through `drop`.
 */
#include "host/gtk/main_thread.hpp"

#include <glib.h>

#include "host/gtk/glib_glue.hpp"

namespace host {

namespace {

using Job = std::function<void()>;

gboolean run_once(gpointer data) {
  at_callback_boundary([&] { (*static_cast<Job*>(data))(); });
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

void post_to_main(std::function<void()> job) {
  // Default priority instead of the lower idle one keeps jobs from waiting behind GTK's redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Job(std::move(job)), drop);
}

void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> job) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, new Job(std::move(job)), drop);
}

}  // namespace host
