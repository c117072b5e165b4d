/*
 * Queues a callable on the GLib main loop as a one-shot idle source: the callable is moved to the
 * heap, runs once, and GLib's destroy notify deletes it afterwards.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace orvi::shell {

void run_on_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvi::shell
