#include "window/close_guard.h"

#include <string>

#include "window/native_dialog.h"

namespace kardelo::window {

namespace {

constexpr const char* COUNT_SCRIPT = "typeof unsavedEditCount === 'function' ? unsavedEditCount() : 0";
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
  guint timeout = 0;     // the page's answer is awaited until this fires
  unsigned request = 0;  // number of the current ask; late answers of older asks are dropped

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

  struct PendingAnswer {
    Weak state;
    unsigned request;
  };

  static void on_count(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    long count = 0;
    if (value && jsc_value_is_number(value)) count = static_cast<long>(jsc_value_to_double(value));
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto self = pending->state.lock();
    // Gone, decided by the timeout, or an answer to an older ask.
    if (!self || self->request != pending->request || !self->asking || self->closing) return;
    if (self->timeout) g_source_remove(self->timeout);
    self->timeout = 0;
    if (count <= 0) {
      self->close_now();
      return;
    }
    self->ask_operator(count, self);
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
    ++self->request;
    self->timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, PAGE_ANSWER_TIMEOUT_MS, on_page_silent,
                                       std::make_unique<Weak>(self).release(), [](gpointer p) { free_weak(p); });
    webkit_web_view_evaluate_javascript(self->view, COUNT_SCRIPT, -1, nullptr, nullptr, nullptr, on_count,
                                        std::make_unique<PendingAnswer>(PendingAnswer{self, self->request}).release());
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

}  // namespace kardelo::window
