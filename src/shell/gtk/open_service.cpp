/*
 * Registers shell|open. It parses {"path"}, turns an absolute file path into a file URI, accepts
 * an opens_with_system_handler address as it stands, and refuses anything else. The launch runs
 * asynchronously: a heap copy of the call carries the answer to the completion callback, which
 * resolves or rejects it and then frees the copy.
 */
#include "shell/gtk/open_service.h"

#include <simdjson.h>

#include "shell/gtk/compat.h"
#include "shell/gtk/navigation.h"

namespace bramblebox::shell::gtk {

void install_open_operation(ServiceRegistry& registry) {
  registry.set_operation("shell", "open", [](const lib::CommandCall& call, const OperationContext&) {
    simdjson::dom::parser parser;
    simdjson::dom::element args;
    std::string_view target;
    if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS ||
        args["path"].get_string().get(target) != simdjson::SUCCESS) {
      call.reject_text("invalid args for plugin:shell|open: expected a text \"path\"");
      return;
    }
    std::string uri;
    if (target.starts_with('/')) {
      const std::string path(target);
      GError* error = nullptr;
      char* converted = g_filename_to_uri(path.c_str(), nullptr, &error);
      if (!converted) {
        call.reject_text(std::string("Failed to open \"") + path + "\": " + (error ? error->message : ""));
        g_clear_error(&error);
        return;
      }
      uri = converted;
      g_free(converted);
    } else if (opens_with_system_handler(target)) {
      uri = std::string(target);
    } else {
      call.reject_text("Not allowed to open \"" + std::string(target) + "\"");
      return;
    }
    // The heap copy outlives this lambda's borrowed call. The callback deletes it after answering,
    // on both the success path and the failure path.
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<lib::CommandCall*>(data);
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            pending->resolve("null");
          } else {
            pending->reject_text(std::string("Failed to open: ") + (error ? error->message : "unknown error"));
            g_clear_error(&error);
          }
          delete pending;
        },
        new lib::CommandCall(call));
  });
}

}  // namespace bramblebox::shell::gtk
