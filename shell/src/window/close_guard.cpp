#include "window/close_guard.h"

#include <string>

#include "window/native_dialog.h"

namespace kardelo::window {

namespace {

// Run in the page; its answer comes back as a bridge message, not as a script result.
constexpr const char* COUNT_SCRIPT =
    "(function () {"
    "  var n = typeof unsavedEditCount === 'function' ? Number(unsavedEditCount()) || 0 : 0;"
    "  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kardelo;"
    "  if (h) h.postMessage(JSON.stringify({ type: 'close-answer', count: n }));"
    "})();";
// A page that does not answer (a stuck or ended web process) must not keep the window open.
constexpr guint PAGE_ANSWER_TIMEOUT_MS = 3000;
constexpr const char* QUESTION_TITLE = "Kardelo";
constexpr const char* QUESTION_PRE = "有 ";
constexpr const char* QUESTION_POST = " 筆記錄的修改尚未儲存，關閉視窗將捨棄這些修改。";
constexpr const char* STAY_LABEL = "留下";
constexpr const char* DISCARD_LABEL = "捨棄修改並關閉";

using Weak = std::weak_ptr<CloseGuard::State>;

void free_weak(gpointer data, GClosure* = nullptr) { std::unique_ptr<Weak> drop(static_cast<Weak*>(data)); }

}  // namespace

struct CloseGuard::State {
  GtkWindow* window = nullptr;  // weak: nulled when the window is destroyed
  WebKitWebView* view = nullptr;
  bool asking = false;   // the page is being asked, or the question is shown
  bool closing = false;  // the next delete-event closes the window
  guint timeout = 0;     // while the page's answer is awaited: fires when it does not come

  ~State() {
    if (timeout) g_source_remove(timeout);
    if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }

  void close_now() {
    if (timeout) g_source_remove(timeout);
    timeout = 0;
    closing = true;
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
  }

  void ask_operator(long count, const std::shared_ptr<State>& self) {
    const std::string message = QUESTION_PRE + std::to_string(count) + QUESTION_POST;
    GtkWidget* dialog = build_message_dialog(
        window, GTK_MESSAGE_WARNING, QUESTION_TITLE, message,
        {{STAY_LABEL, GTK_RESPONSE_CANCEL}, {DISCARD_LABEL, GTK_RESPONSE_ACCEPT, true}}, GTK_RESPONSE_CANCEL);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_question_response), std::make_unique<Weak>(self).release(),
                          free_weak, GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  static void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    const bool discard = response == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `data`
    if (!self) return;
    self->asking = false;
    if (discard) self->close_now();
  }

  void answered(long count, const std::shared_ptr<State>& self) {
    if (!asking || closing) return;  // not waiting (a late or stray answer)
    if (timeout == 0) return;        // the question is already shown
    g_source_remove(timeout);
    timeout = 0;
    if (count <= 0) {
      close_now();
      return;
    }
    ask_operator(count, self);
  }

  static gboolean on_page_silent(gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (self) {
      self->timeout = 0;
      self->close_now();
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto self = static_cast<Weak*>(data)->lock();
    if (!self || self->closing) return FALSE;
    if (self->asking) return TRUE;
    self->asking = true;
    self->timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, PAGE_ANSWER_TIMEOUT_MS, on_page_silent,
                                       std::make_unique<Weak>(self).release(), [](gpointer p) { free_weak(p); });
    webkit_web_view_evaluate_javascript(self->view, COUNT_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return TRUE;
  }
};

CloseGuard::CloseGuard(GtkWindow* window, WebKitWebView* view) : state_(std::make_shared<State>()) {
  state_->window = window;
  state_->view = view;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&state_->window));
  g_signal_connect_data(window, "delete-event", G_CALLBACK(State::on_delete), std::make_unique<Weak>(state_).release(),
                        free_weak, GConnectFlags(0));
}

CloseGuard::~CloseGuard() = default;

void CloseGuard::page_answered(long count) { state_->answered(count, state_); }

}  // namespace kardelo::window
