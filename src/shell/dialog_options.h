#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive/result.h"

namespace bramblebox::shell {

/// The kind of a message or confirmation dialog.
enum class DialogKind { Info, Warning, Error };

/// Arguments of dialog|message and dialog|confirm: {"message", "title"?, "kind"?
/// ("info", "warning" or "error"; default info)}.
struct MessageOptions {
  std::string message;
  std::string title;
  DialogKind kind = DialogKind::Info;
};

/// One file-type filter of an open or save dialog.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

/// Arguments of dialog|open and dialog|save: {"options": {"title"?, "defaultPath"?,
/// "directory"? (open only), "multiple"? (open only), "filters"?: [{"name",
/// "extensions": [...]}]}}.
struct FileDialogOptions {
  std::string title;
  std::string default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

/// Reads message-dialog arguments; fails with a text naming the bad key.
Result<MessageOptions> read_message_options(std::string_view args_json);

/// Reads file-dialog arguments; fails with a text naming the bad key.
Result<FileDialogOptions> read_file_dialog_options(std::string_view args_json);

/// Where a save dialog starts for a default path such as "/a/drive/../v1.zip":
/// the folder, with "." and ".." taken away as text, and the proposed name.
/// A path ending in "/" proposes no name; a relative path gives no folder.
struct SaveStart {
  std::string folder;
  std::string name;
};
SaveStart save_start(std::string_view default_path);

}  // namespace bramblebox::shell
