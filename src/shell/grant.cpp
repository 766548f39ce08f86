/*
 * Decides whether a page's "plugin:SERVICE|OPERATION" call may proceed. parse_service_target
 * splits the name into two views that point into the text it was given, so that text must outlive
 * the target. check_service_call then applies the grant in a fixed order: the operation must be
 * listed, the window label must be listed, and the caller must be local when local_only is set.
 * For the "fs" service it also pulls every path argument out of the JSON and checks each one with
 * path_in_scope. Each refusal is returned as a text that names the target.
 */
#include "shell/grant.h"

#include <simdjson.h>

#include <algorithm>
#include <vector>

namespace bramblebox::shell {
namespace {

// Rebuilds the call's name for refusal texts, e.g. service "fs" and operation "read" give
// "plugin:fs|read".
std::string target_name(const ServiceTarget& target) {
  return "plugin:" + std::string(target.service) + "|" + std::string(target.operation);
}

bool granted(const AccessGrant& grant, const ServiceTarget& target) {
  // An empty part, which is what a name without "|" produces, is refused even if a grant lists an
  // empty name.
  if (target.service.empty() || target.operation.empty()) return false;
  // The first entry whose service matches decides the answer; later entries with the same service
  // name are never read.
  for (const auto& service : grant.services)
    if (service.service == target.service)
      return std::ranges::find(service.operations, target.operation) != service.operations.end();
  return false;
}

// Labels are compared exactly; an empty window list matches no caller.
bool window_matches(const AccessGrant& grant, std::string_view label) {
  return std::ranges::find(grant.windows, label) != grant.windows.end();
}

/// The texts under the path keys of the arguments; fails when a path key holds
/// something that is no text (or list of texts), so the scope check is never
/// skipped for a value the service might still read as a path.
Result<std::vector<std::string>> fs_paths(std::string_view args_json) {
  std::vector<std::string> paths;
  // No argument text means no paths, so an fs call without arguments passes the scope check.
  if (args_json.empty()) return paths;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(args_json.data(), args_json.size()).get(root) != simdjson::SUCCESS)
    return fail("invalid arguments");
  simdjson::dom::object object;
  // A JSON value that is not an object, such as an array or a number, yields no paths rather than
  // an error.
  if (root.get_object().get(object) != simdjson::SUCCESS) return paths;
  for (auto [key, value] : object) {
    // Other keys and null values are skipped, e.g. {"path":"/a","mode":1,"toPath":null} yields
    // just "/a".
    if (std::ranges::find(kFsPathKeys, key) == std::end(kFsPathKeys) || value.is_null()) continue;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
      paths.emplace_back(text);
      continue;
    }
    simdjson::dom::array list;
    // A number or an object under a path key fails the whole call instead of being ignored.
    if (value.get_array().get(list) != simdjson::SUCCESS) return fail("invalid path argument");
    for (auto item : list) {
      if (item.get_string().get(text) != simdjson::SUCCESS) return fail("invalid path argument");
      paths.emplace_back(text);
    }
  }
  return paths;
}

}  // namespace

std::optional<ServiceTarget> parse_service_target(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  // A name such as "window|close" is an application command, not a service call.
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  // "plugin:fs" gives the empty target that granted() refuses.
  if (bar == std::string_view::npos) return ServiceTarget{};
  // The split is at the first bar, so "plugin:a|b|c" gives service "a" and operation "b|c".
  return ServiceTarget{name.substr(0, bar), name.substr(bar + 1)};
}

Result<void> check_service_call(const AppConfig& config, const ScopeFolders& folders, const ServiceTarget& target,
                                const Caller& caller, std::string_view args_json) {
  const AccessGrant& grant = config.grant;
  const std::string name = target_name(target);
  // The grant is checked before the window, so an unlisted operation is reported as such whatever
  // window made the call.
  if (!granted(grant, target)) return fail(name + " not allowed: the access grant does not include it");
  if (!window_matches(grant, caller.window_label))
    return fail(name + " not allowed on window \"" + std::string(caller.window_label) + "\"");
  if (grant.local_only && !caller.local) return fail(name + " not allowed for remote content");
  // Only the file service gets path checks; every other granted service is allowed at this point.
  if (target.service != "fs") return {};

  auto paths = fs_paths(args_json);
  // A bad argument text becomes e.g. "plugin:fs|read refused: invalid arguments".
  if (!paths) return fail(name + " refused: " + paths.error());
  // The first path outside the scope ends the check, and that path is quoted in the refusal.
  for (const auto& path : *paths)
    if (!path_in_scope(path, grant.fs_allow, grant.fs_deny, folders, config.fs.require_literal_leading_dot))
      return fail("forbidden path: \"" + path + "\" is outside the allowed file scope");
  return {};
}

}  // namespace bramblebox::shell
