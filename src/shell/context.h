#pragma once
#include <span>
#include <string_view>

#include "drive/result.h"
#include "shell/assets.h"
#include "shell/config.h"

namespace bramblebox::shell {

/// Everything the shell is built from: the compiled-in configuration with the
/// access grant, and the embedded interface files. Read-only, shared by all
/// threads once built.
struct AppContext {
  const AppConfig* config = nullptr;
  std::span<const Asset> assets;
  /// The default window icon: kWindowIconSize x kWindowIconSize pixels, RGBA,
  /// rows top to bottom, no padding.
  std::string_view window_icon;
};

inline constexpr int kWindowIconSize = 128;

/// The compiled-in bytes of the default window icon.
std::string_view default_window_icon_rgba();

/// Builds the context from compiled-in data only (no file is read). Fails when
/// the data is inconsistent: no window "main", no "/index.html" in the table, or
/// a window icon of the wrong size.
Result<AppContext> build_app_context();

}  // namespace bramblebox::shell
