#include "host/gtk/main_thread.hpp"

#include <glib.h>

#include "host/gtk/glib_glue.hpp"

namespace host {

void post_to_main(std::function<void()> job) {
  using Job = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        at_callback_boundary([&] { (*static_cast<Job*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace host
