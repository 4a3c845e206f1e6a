/*
 * Builds a modal GTK message dialog with no stock buttons, fills it with the caller's buttons in
 * order, adjusts the wrapping of the labels GTK made for the text, and sets the default response
 * before handing the dialog back unshown.
 */
#include "window/native_dialog.h"

namespace kardelo::window {

namespace {

// Wrapping of the message: at word boundaries, and inside a word only when it does not fit on
// a line at all (CJK text has a boundary between most characters); never cut.
void wrap_message_labels(GtkWidget* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* it = children; it; it = it->next) {
    if (!GTK_IS_LABEL(it->data)) continue;
    GtkLabel* label = GTK_LABEL(it->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(label, 40);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_NONE);
  }
  // Frees only the list cells; the labels still belong to the dialog.
  g_list_free(children);
}

}  // namespace

GtkWidget* build_message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& title,
                                const std::string& message, const std::vector<DialogButton>& buttons,
                                int default_response) {
  // The text goes in through "%s", so a percent sign in it, as in "50% done", is not read as a
  // format directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  for (const DialogButton& b : buttons) {
    GtkWidget* button = gtk_button_new_with_label(b.label.c_str());
    // Without this the button could not become the dialog's default below.
    gtk_widget_set_can_default(button, TRUE);
    if (b.destructive) gtk_style_context_add_class(gtk_widget_get_style_context(button), "destructive-action");
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, b.response);
    gtk_widget_show(button);
  }
  wrap_message_labels(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  // Null when no button carries the default response; the focus is then left alone.
  if (GtkWidget* focus = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response)) {
    gtk_widget_grab_focus(focus);
  }
  return dialog;
}

}  // namespace kardelo::window
