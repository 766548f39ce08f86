#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace bramblebox::shell::gtk {

void dispatch(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // An idle source on the default context keeps the order of queued work and
  // never runs it inside the caller, even on the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace bramblebox::shell::gtk
