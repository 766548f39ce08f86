/*
 * Passes file drags over a window's web view to the page as events, sent through EventHub to the
 * window's label. Only drags that offer text/uri-list are handled. attach_drag_drop allocates one
 * DragState per window, and the four handlers share it: it holds the label, whether enter was
 * announced and the last pointer position. A drop only requests the data; on_data turns the URIs
 * into local paths and emits the drop at the last recorded position.
 */
#include "shell/gtk/drag_drop.h"

#include <vector>

#include "shell/events.h"
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {
namespace {

/// The drag under way over one window: whether it was announced to the page.
struct DragState {
  std::string label;
  // Set by the first motion and cleared by leave or drop, so each drag announces enter exactly
  // once.
  bool entered = false;
  // The last position seen in a motion or drop event; on_data uses it because the drop data
  // arrives separately.
  int x = 0;
  int y = 0;
};

// Interned atoms are unique, so targets can be compared with ==.
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

void emit(const DragState& state, std::string_view event, const std::string& payload) {
  EventHub::instance().emit(state.label, event, payload, ServiceRegistry::instance().channel_send());
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  // Returning FALSE leaves drags that carry no files to the web view's own handling.
  if (!offers_files(context)) return FALSE;
  auto& state = *static_cast<DragState*>(data);
  state.x = x;
  state.y = y;
  if (!state.entered) {
    state.entered = true;
    emit(state, kDragEnter, drag_payload(nullptr, x, y));
  }
  // Every motion emits an over event, including the first one right after enter; the status tells
  // the source that a copy is accepted.
  emit(state, kDragOver, drag_payload(nullptr, x, y));
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!offers_files(context)) return;
  auto& state = *static_cast<DragState*>(data);
  if (state.entered) emit(state, kDragLeave, "null");
  state.entered = false;
  // Stopping the emission keeps the web view's own leave handler from seeing file drags.
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  if (!offers_files(context)) return FALSE;
  auto& state = *static_cast<DragState*>(data);
  state.x = x;
  state.y = y;
  // The paths arrive later in on_data; this handler only records where the drop happened.
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  if (gtk_selection_data_get_target(selection) != uri_list()) return;
  auto& state = *static_cast<DragState*>(data);
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri)
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    g_strfreev(uris);
  }
  // Cleared here so the next drag announces enter again.
  state.entered = false;
  emit(state, kDragDrop, drag_payload(&paths, state.x, state.y));
  // The drop counts as successful only when at least one path was read, and the source is never
  // asked to delete its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  // Stopping the emission keeps the web view from handling the dropped files itself.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void attach_drag_drop(Window& window) {
  auto* state = new DragState{window.label};  // lives as long as the window: for the process
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace bramblebox::shell::gtk
