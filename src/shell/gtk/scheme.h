#pragma once
#include "shell/gtk/compat.h"

namespace bramblebox::shell::gtk {

/// Serves the embedded asset table on the application's scheme
/// (bramblebox://app/PATH): each request is decompressed and answered with its
/// content type; a missing path or another host is answered with an error.
/// The scheme is registered as secure and CORS-enabled so module scripts load.
void register_app_scheme(WebKitWebContext* context);

}  // namespace bramblebox::shell::gtk
