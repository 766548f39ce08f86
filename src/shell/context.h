#pragma once
#include <span>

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
};

/// Builds the context from compiled-in data only (no file is read). Fails when
/// the data is inconsistent: no window "main" or no "/index.html" in the table.
Result<AppContext> build_app_context();

}  // namespace bramblebox::shell
