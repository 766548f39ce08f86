/*
 * Backs the "dialog" service with GTK message dialogs and native file choosers.
 * install_dialog_operations maps five operation names onto two functions. Each function reads its
 * options from the call's JSON, rejects the call when the options are bad, builds a modal dialog
 * parented to the window whose label made the call, and returns at once. A heap copy of the call
 * is attached to the dialog together with a flag. One shared "response" handler reads both,
 * resolves the call with a JSON text and releases the dialog, and releasing the dialog deletes the
 * copy.
 */
#include "shell/gtk/dialog_service.h"

#include "shell/dialog_options.h"
#include "shell/gtk/windows.h"
#include "shell/services/json_text.h"

namespace bramblebox::shell::gtk {
namespace {

// Info and any value outside the listed cases map to GTK_MESSAGE_INFO.
GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::Error:
      return GTK_MESSAGE_ERROR;
    case DialogKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// When no window has the label, the dialog has no parent.
GtkWindow* parent_of(const OperationContext& context) {
  Window* window = find_window(context.window_label);
  return window ? window->window : nullptr;
}

/// Shows a message dialog; `question` adds Cancel and answers whether OK was chosen.
void show_message(const lib::CommandCall& call, const OperationContext& context, bool question) {
  auto options = read_message_options(call.args_json());
  if (!options) {
    call.reject_text(options.error());
    return;
  }
  // The "%s" format makes a message containing "%" show literally instead of being read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(context), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(options->kind), question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                             "%s", options->message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options->title.c_str());
  // Return answers OK, as with the page's own alert and confirm; otherwise the
  // focus would start on Cancel, the first button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)) gtk_widget_grab_focus(ok);
  // The response handler runs after this function returns, so it works on its own copy, which the
  // dialog owns and deletes through the destroy notifier.
  auto* pending = new lib::CommandCall(call);
  g_object_set_data_full(G_OBJECT(dialog), "bb-call", pending,
                         [](gpointer data) { delete static_cast<lib::CommandCall*>(data); });
  // false is stored as a null pointer, which is why the handler tests the flag against nullptr.
  g_object_set_data(G_OBJECT(dialog), "bb-question", GINT_TO_POINTER(question ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer) {
                     auto* pending = static_cast<lib::CommandCall*>(g_object_get_data(G_OBJECT(d), "bb-call"));
                     const bool asked = g_object_get_data(G_OBJECT(d), "bb-question") != nullptr;
                     if (asked) {
                       // OK answers "true"; Cancel, Escape or closing the window gives another
                       // response code and answers "false".
                       pending->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
                     } else {
                       pending->resolve("null");
                     }
                     // The call is resolved before the destroy, because destroying the dialog also
                     // deletes `pending`.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

void add_filters(GtkFileChooser* chooser, const FileDialogOptions& options) {
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // A filter with extensions ["png","jpg"] gets the patterns "*.png" and "*.jpg".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, f);
  }
}

// Turns a file name into a JSON string literal so it can be placed in the answer.
std::string json_path(const char* path) {
  std::string out;
  append_json_text(out, path);
  return out;
}

/// Runs a file chooser; answers the chosen path(s) or null.
void show_chooser(const lib::CommandCall& call, const OperationContext& context, bool save) {
  auto options = read_file_dialog_options(call.args_json());
  if (!options) {
    call.reject_text(options.error());
    return;
  }
  // save takes precedence over directory; without either, the chooser opens existing files.
  const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty title is passed as null, which leaves GTK's default title.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options->title.empty() ? nullptr : options->title.c_str(),
                                                             parent_of(context), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  add_filters(chooser, *options);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // save_start splits the default path into a starting folder and a file name; an empty part is
    // left unset.
    const SaveStart start = save_start(options->default_path);
    if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
    if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, options->multiple ? TRUE : FALSE);
    // When opening, the default path is used as the starting folder exactly as given.
    if (!options->default_path.empty()) gtk_file_chooser_set_current_folder(chooser, options->default_path.c_str());
  }
  auto* pending = new lib::CommandCall(call);
  g_object_set_data_full(G_OBJECT(native), "bb-call", pending,
                         [](gpointer data) { delete static_cast<lib::CommandCall*>(data); });
  // The multiple flag is stored only for open choosers, so a save chooser always answers a single
  // path.
  g_object_set_data(G_OBJECT(native), "bb-multiple", GINT_TO_POINTER(!save && options->multiple ? 1 : 0));
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer) {
                     auto* pending = static_cast<lib::CommandCall*>(g_object_get_data(G_OBJECT(d), "bb-call"));
                     const bool multiple = g_object_get_data(G_OBJECT(d), "bb-multiple") != nullptr;
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
                     // Cancelling or closing the chooser answers "null".
                     if (response != GTK_RESPONSE_ACCEPT) {
                       pending->resolve("null");
                     } else if (multiple) {
                       std::string list = "[";
                       GSList* files = gtk_file_chooser_get_filenames(chooser);
                       for (GSList* it = files; it; it = it->next) {
                         // A comma goes before every entry except the first, e.g. two files give
                         // ["/a","/b"] and no files give [].
                         if (list.size() > 1) list += ',';
                         list += json_path(static_cast<const char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                       pending->resolve(list + "]");
                     } else {
                       char* path = gtk_file_chooser_get_filename(chooser);
                       // When GTK gives no filename, the answer is "null".
                       pending->resolve(path ? json_path(path) : "null");
                       g_free(path);
                     }
                     // Releasing the chooser also deletes the attached call copy, which was
                     // resolved above.
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void install_dialog_operations(ServiceRegistry& registry) {
  registry.set_operation("dialog", "message", [](const lib::CommandCall& call, const OperationContext& context) {
    show_message(call, context, false);
  });
  for (const char* name : {"ask", "confirm"})
    registry.set_operation("dialog", name, [](const lib::CommandCall& call, const OperationContext& context) {
      show_message(call, context, true);
    });
  registry.set_operation("dialog", "open", [](const lib::CommandCall& call, const OperationContext& context) {
    show_chooser(call, context, false);
  });
  registry.set_operation("dialog", "save", [](const lib::CommandCall& call, const OperationContext& context) {
    show_chooser(call, context, true);
  });
}

}  // namespace bramblebox::shell::gtk
