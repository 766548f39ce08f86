#pragma once
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {

/// Plugs shell|open {"path"} into the registry: an absolute path, or an address
/// beginning with "http://", "https://", "mailto:" or "tel:", is opened with the
/// system's handler; answers null once the handler started, or its error text.
/// Any other text is refused, so the page cannot start handlers of other schemes.
void install_open_operation(ServiceRegistry& registry);

}  // namespace bramblebox::shell::gtk
