/*
 * Turns the JSON arguments of the page's dialog calls into option structs and works out where a
 * save dialog starts. Each reader parses with a local simdjson parser whose elements live only as
 * long as it does, so every text is copied into std::string before returning. The first bad key
 * ends the read with an error naming it. save_start works on the path as text only and touches no
 * file.
 */
#include "shell/dialog_options.h"

#include <simdjson.h>

#include <vector>

namespace bramblebox::shell {
namespace {

using simdjson::dom::element;

/// Reads an optional text at `key`: absent or null leaves `out` as it is.
bool optional_text(element object, const char* key, std::string& out) {
  auto field = object[key];
  // A missing key or JSON null means not given. Any other lookup error falls through to
  // get_string, which then fails.
  if (field.error() == simdjson::NO_SUCH_FIELD || (field.error() == simdjson::SUCCESS && field.is_null())) return true;
  std::string_view text;
  if (field.get_string().get(text) != simdjson::SUCCESS) return false;
  // Copied because `text` points into the parser's buffer.
  out = std::string(text);
  return true;
}

// Same rule as optional_text: absent or null keeps the current value, and a non-boolean fails.
bool optional_bool(element object, const char* key, bool& out) {
  auto field = object[key];
  if (field.error() == simdjson::NO_SUCH_FIELD || (field.error() == simdjson::SUCCESS && field.is_null())) return true;
  return field.get_bool().get(out) == simdjson::SUCCESS;
}

std::unexpected<std::string> bad_key(const char* key) {
  return fail(std::string("invalid dialog arguments: `") + key + "`");
}

/// Parses the arguments, which must be a JSON object; `args` lives as long as `parser`.
bool parse_object(simdjson::dom::parser& parser, std::string_view json, element& args) {
  // Scalars and arrays parse but are refused here, so "42" or "[1]" fail as not an object.
  return parser.parse(json.data(), json.size()).get(args) == simdjson::SUCCESS && args.is_object();
}

}  // namespace

Result<MessageOptions> read_message_options(std::string_view args_json) {
  simdjson::dom::parser parser;
  element args;
  if (!parse_object(parser, args_json, args)) return fail("invalid dialog arguments: expected a JSON object");
  MessageOptions options;
  std::string_view message;
  // message is required and must be a string; unlike the optional keys, null fails here.
  if (args["message"].get_string().get(message) != simdjson::SUCCESS) return bad_key("message");
  options.message = std::string(message);
  if (!optional_text(args, "title", options.title)) return bad_key("title");
  // Starts at "info" so an absent or null kind gives Info; any text other than the three names
  // fails.
  std::string kind = "info";
  if (!optional_text(args, "kind", kind)) return bad_key("kind");
  if (kind == "info") options.kind = DialogKind::Info;
  else if (kind == "warning") options.kind = DialogKind::Warning;
  else if (kind == "error") options.kind = DialogKind::Error;
  else return bad_key("kind");
  return options;
}

Result<FileDialogOptions> read_file_dialog_options(std::string_view args_json) {
  simdjson::dom::parser parser;
  element args;
  if (!parse_object(parser, args_json, args)) return fail("invalid dialog arguments: expected a JSON object");
  FileDialogOptions options;
  element object;
  auto given = args["options"];
  // With no options object at all, the call gets the defaults.
  if (given.error() == simdjson::NO_SUCH_FIELD || (given.error() == simdjson::SUCCESS && given.is_null()))
    return options;
  if (given.get(object) != simdjson::SUCCESS || !object.is_object()) return bad_key("options");
  if (!optional_text(object, "title", options.title)) return bad_key("title");
  if (!optional_text(object, "defaultPath", options.default_path)) return bad_key("defaultPath");
  if (!optional_bool(object, "directory", options.directory)) return bad_key("directory");
  if (!optional_bool(object, "multiple", options.multiple)) return bad_key("multiple");
  auto filters = object["filters"];
  // Only an absent filters key is let through; null reaches get_array and fails, unlike the other
  // optional keys.
  if (filters.error() == simdjson::NO_SUCH_FIELD) return options;
  simdjson::dom::array list;
  if (filters.get_array().get(list) != simdjson::SUCCESS) return bad_key("filters");
  for (element item : list) {
    FileFilter filter;
    std::string_view name;
    simdjson::dom::array extensions;
    // Each filter needs a name text and an extensions array; an empty array gives a filter with no
    // extensions.
    if (item["name"].get_string().get(name) != simdjson::SUCCESS ||
        item["extensions"].get_array().get(extensions) != simdjson::SUCCESS)
      return bad_key("filters");
    filter.name = std::string(name);
    for (element ext : extensions) {
      std::string_view text;
      if (ext.get_string().get(text) != simdjson::SUCCESS) return bad_key("filters");
      filter.extensions.emplace_back(text);
    }
    options.filters.push_back(std::move(filter));
  }
  return options;
}

SaveStart save_start(std::string_view default_path) {
  SaveStart start;
  if (default_path.empty()) return start;
  const auto slash = default_path.rfind('/');
  // The folder keeps its trailing slash: "/a/drive/../v1.zip" gives folder text "/a/drive/../" and
  // name "v1.zip", while "/a/b/" gives name "".
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : default_path.substr(0, slash + 1);
  start.name = std::string(slash == std::string_view::npos ? default_path : default_path.substr(slash + 1));
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < folder.size()) {
    auto end = folder.find('/', pos);
    if (end == std::string_view::npos) end = folder.size();
    const auto part = folder.substr(pos, end - pos);
    // ".." drops the previous part if there is one, so it never climbs above the root: "/../x"
    // ends with folder "/".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  // Only an absolute path gets a folder, so "a/b.txt" gives just the name. In the header's example
  // the parts a, drive, .. leave [a], so the folder is "/a".
  if (folder.starts_with('/')) {
    for (auto part : parts) start.folder += "/" + std::string(part);
    if (start.folder.empty()) start.folder = "/";
  }
  return start;
}

}  // namespace bramblebox::shell
