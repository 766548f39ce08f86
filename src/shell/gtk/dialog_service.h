#pragma once
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {

/// Plugs the native dialogs into the registry: dialog|message (answers null when
/// closed), dialog|ask and dialog|confirm (answer true when the user agreed),
/// dialog|open (a path, a list of paths with "multiple", or null when
/// cancelled) and dialog|save (a path or null). Arguments: dialog_options.h.
/// Every dialog is modal to the calling window and answers asynchronously.
void install_dialog_operations(ServiceRegistry& registry);

}  // namespace bramblebox::shell::gtk
