#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "drive/result.h"
#include "shell/config.h"
#include "shell/path_scope.h"

namespace bramblebox::shell {

/// A page call's target "plugin:SERVICE|OPERATION", split.
struct ServiceTarget {
  std::string_view service;
  std::string_view operation;
};

/// The service target named by a call, or none when the name does not begin with
/// "plugin:" (an application command). A "plugin:" name without a "|", or with an
/// empty service or operation, gives an empty target that no grant allows.
std::optional<ServiceTarget> parse_service_target(std::string_view name);

/// Who made a call: the label of the window whose page posted it, and whether
/// that page is the application's own content (the embedded table, or the
/// development server in a development build).
struct Caller {
  std::string_view window_label;
  bool local = false;
};

/// The argument keys of a file-service call that hold paths (a text, or a list
/// of texts for "paths").
inline constexpr std::string_view kFsPathKeys[] = {"path", "paths", "fromPath", "toPath", "oldPath", "newPath"};

/// Checks a service call against the grant: the operation must be granted, the
/// caller's window must match, the page must be local content, and every path a
/// file-service call names must lie in the file scope after resolution (see
/// resolve_path). Answers the refusal text on failure.
Result<void> check_service_call(const AppConfig& config, const ScopeFolders& folders, const ServiceTarget& target,
                                const Caller& caller, std::string_view args_json);

}  // namespace bramblebox::shell
