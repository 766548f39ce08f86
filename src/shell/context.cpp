/*
 * Checks the compiled-in data before the shell is built. It looks up windows by label, then
 * assembles the context from the configuration, asset table and default icon, failing on the first
 * missing piece.
 */
#include "shell/context.h"

#include <algorithm>

namespace bramblebox::shell {

const WindowConfig* find_window_config(const AppConfig& config, std::string_view label) {
  auto it = std::ranges::find_if(config.windows, [&](const WindowConfig& w) { return w.label == label; });
  // Linear search; the first window with the label wins.
  return it == config.windows.end() ? nullptr : &*it;
}

Result<AppContext> build_app_context() {
  AppContext context{&app_config(), asset_table(), default_window_icon_rgba()};
  if (!find_window_config(*context.config, "main")) return fail("the configuration has no window \"main\"");
  if (!find_asset("/index.html")) return fail("the embedded interface has no /index.html");
  // 128 × 128 × 4 = 65536 bytes; the std::size_t operand keeps the product out of int.
  if (context.window_icon.size() != std::size_t{kWindowIconSize} * kWindowIconSize * 4)
    return fail("the default window icon is not 128 x 128 RGBA");
  return context;
}

}  // namespace bramblebox::shell
