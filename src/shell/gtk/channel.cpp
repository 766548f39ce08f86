#include "shell/gtk/channel.h"

#include <simdjson.h>

#include <memory>

#include "lib/call.h"
#include "shell/grant.h"
#include "shell/gtk/main_thread.h"
#include "shell/path_scope.h"
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {
namespace {

lib::CallHandler g_call_handler = nullptr;

/// The context reply values are made in: the shell's own, created on first use
/// on the main thread and kept for the process.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

/// The web view's reply object for one call, answered once on the main thread.
/// If the call is dropped unanswered the reply is released, which settles the
/// page's promise without a value.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, const std::string& json) {
    if (ok) {
      JSCValue* value = jsc_value_new_string(reply_context(), json.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, json.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
};

/// Releases the reply on the main thread whichever thread drops the last owner.
struct ReplyOwner {
  explicit ReplyOwner(PendingReply* r) : reply(r) {}
  ReplyOwner(const ReplyOwner&) = delete;
  ReplyOwner& operator=(const ReplyOwner&) = delete;
  PendingReply* reply;
  ~ReplyOwner() {
    PendingReply* r = reply;
    dispatch([r] { delete r; });
  }
};

lib::CommandCall make_call(std::string name, std::string args, WebKitScriptMessageReply* reply) {
  auto owner = std::make_shared<ReplyOwner>(new PendingReply(reply));
  return lib::CommandCall(std::move(name), std::move(args), [owner](bool ok, std::string json) {
    dispatch([owner, ok, json = std::move(json)] { owner->reply->answer(ok, json); });
  });
}

/// Splits a posted message into its name and its arguments as compact JSON.
bool read_message(JSCValue* value, std::string& name, std::string& args) {
  if (!jsc_value_is_string(value)) return false;
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(message).get(root) != simdjson::SUCCESS) return false;
  std::string_view cmd;
  if (root["cmd"].get_string().get(cmd) != simdjson::SUCCESS) return false;
  name = std::string(cmd);
  simdjson::dom::element value_args;
  args = root["args"].get(value_args) == simdjson::SUCCESS ? simdjson::minify(value_args) : "{}";
  return true;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const Window& window = *static_cast<const Window*>(data);
  std::string name, args;
  const bool readable = read_message(value, name, args);
  lib::CommandCall call = make_call(name, args, reply);
  if (!readable) {
    call.reject_text("Malformed call: expected a JSON text {\"cmd\": NAME, \"args\": VALUE}");
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(window.view);
  const Caller caller{window.label, uri && is_app_content(uri)};
  // Only window "main"'s own page may call; anything else is refused whole.
  if (caller.window_label != "main" || !caller.local) {
    call.reject_text("Calls are accepted only from the application's own page in window \"main\"");
    return TRUE;
  }
  if (const auto target = parse_service_target(name)) {
    if (auto allowed = check_service_call(app_config(), user_scope_folders(), *target, caller, args); !allowed) {
      call.reject_text(allowed.error());
      return TRUE;
    }
  }
  CallerScope scope(window.label);
  g_call_handler(std::move(call));
  return TRUE;
}

}  // namespace

void set_call_handler(lib::CallHandler handler) { g_call_handler = handler; }

void attach_call_channel(Window& window, WebKitUserContentManager* manager) {
  register_reply_handler(manager, kHandlerName);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_call), &window);
}

void send_to_channel(std::string_view window_label, std::uint64_t channel, std::string json) {
  dispatch([label = std::string(window_label), channel, json = std::move(json)] {
    Window* window = find_window(label);
    if (!window) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "d", static_cast<double>(channel));
    g_variant_dict_insert(&dict, "message", "s", json.c_str());
    call_page_function(window->view,
                       "if (typeof globalThis.__bramblebox_deliver === 'function') "
                       "globalThis.__bramblebox_deliver(id, message);",
                       g_variant_dict_end(&dict));
  });
}

}  // namespace bramblebox::shell::gtk
