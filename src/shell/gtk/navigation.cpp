/*
 * Steers where the web view may go. on_decide_policy leaves response decisions to WebKit, refuses
 * requests without an address, and allows an ordinary navigation only when is_app_content accepts
 * its address. A new-window request is always refused, though a clicked link to an
 * opens_with_system_handler address is first passed to the system's handler. The create and
 * context-menu handlers refuse new views and the built-in menu; attach_navigation_policy connects
 * all three to one view, and none of them keeps state.
 */
#include "shell/gtk/navigation.h"

#include <array>

namespace bramblebox::shell::gtk {
namespace {

void open_externally(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_printerr("Failed to open \"%s\": %s\n", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves response decisions to WebKit's default handling; only navigation and
  // new-window decisions are judged below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A new-window request is always ignored. Any navigation type other than a link click is dropped
  // without opening anything.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        opens_with_system_handler(uri))
      open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_content(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null from create tells WebKit that no view was made, so no window appears.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// TRUE marks the event handled, so WebKit shows no menu of its own.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

}  // namespace

bool opens_with_system_handler(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://", "mailto:", "tel:"};
  for (auto prefix : kPrefixes)
    if (uri.starts_with(prefix)) return true;
  return false;
}

void attach_navigation_policy(Window& window) {
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window.view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(window.view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
}

}  // namespace bramblebox::shell::gtk
