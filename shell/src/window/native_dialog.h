// Native message dialogs of the window with the page's own button texts: whatever the system
// locale, the buttons read as the page wrote them (Traditional Chinese), a destructive choice
// carries GTK's destructive look, and the message wraps at word or character boundaries.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace kardelo::window {

struct DialogButton {
  std::string label;         // shown as written (no mnemonic underscores)
  int response = 0;          // the GtkResponseType the button answers
  bool destructive = false;  // drawn as a destructive action
};

// Builds (does not show) a modal message dialog over `parent` with `buttons` in order, the
// button answering `default_response` focused. The caller shows it and destroys it after its
// response. Main thread only.
GtkWidget* build_message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& title,
                                const std::string& message, const std::vector<DialogButton>& buttons,
                                int default_response);

}  // namespace kardelo::window
