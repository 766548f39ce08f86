#pragma once
#include "shell/gtk/windows.h"

namespace bramblebox::shell::gtk {

/// Reports files dragged onto the window's web view to the page as the events of
/// events.h (enter, over, drop with the dropped paths, leave) instead of letting
/// the web view take them. Drags that carry no file list stay with the web view.
void attach_drag_drop(Window& window);

}  // namespace bramblebox::shell::gtk
