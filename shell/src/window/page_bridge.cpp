/*
 * Answers JSON messages that the page posts to a WebKit script handler, and delivers events the
 * other way by running a script in the page. Each message gets a PendingReply, which goes by the
 * message's `type` to the command dispatcher or a native dialog, or is answered on the spot.
 * Dispatcher answers are posted back to the main loop and matched to the waiting reply by number.
 * The message handler and the posted work hold the Impl only weakly, so they do nothing to a
 * bridge that is gone, and a reply dropped unanswered reports that itself.
 */
#include "window/page_bridge.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "window/asset_scheme.h"
#include "window/main_thread.h"
#include "window/native_dialog.h"

namespace kardelo::window {

using zelvor_app::Json;

namespace {

// Used both to register the handler and as the signal's detail in install(), and the two must
// agree; the close guard's script posts to this name too.
constexpr const char* HANDLER_NAME = "kardelo";
// Button texts when the page names none: the interface's own language, whatever the locale.
constexpr const char* DEFAULT_OK_LABEL = "確定";
constexpr const char* DEFAULT_CANCEL_LABEL = "取消";

std::string dump_json(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// One page request's reply channel: answered once, on the main thread, as JSON text.
class PendingReply {
 public:
  // Both references are taken because the answer usually comes after the signal handler that
  // supplied the objects has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(ref_object(context)) {}
  ~PendingReply() {
    // Keeps the page's promise from staying pending when the last holder lets go without calling
    // send().
    if (!answered_) send(Json{{"ok", false}, {"error", "request dropped without an answer"}});
    webkit_script_message_reply_unref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Json& body) {
    // The first answer wins; later calls, and the destructor after an answer, send nothing.
    if (answered_) return;
    answered_ = true;
    // The page receives a JavaScript string holding JSON, not an object, and has to parse it.
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), dump_json(body).c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  bool answered_ = false;
};

// A missing key, a value that is not a string, or `options` not being an object all give the
// fallback. The contains() test must come first, since operator[] on a const Json requires the key
// to exist.
std::string option_text(const Json& options, const char* key, const std::string& fallback = {}) {
  if (options.is_object() && options.contains(key) && options[key].is_string()) return options[key].get<std::string>();
  return fallback;
}

// "*.jpg" matched without regard to case: "*.[jJ][pP][gG]".
std::string case_blind_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Works byte by byte: letters become a two-letter set, wildcard characters are bracketed to
  // match themselves, and the rest is copied, which keeps multi-byte UTF-8 whole. For example
  // "jp2" gives "*.[jJ][pP]2".
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// With `only_first` the loop stops after the first entry that is an object; entries of other kinds
// are skipped and do not count. Absent or malformed filters leave the chooser unfiltered.
void add_filters(GtkFileChooser* chooser, const Json& options, bool only_first) {
  if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, option_text(f, "name").c_str());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, case_blind_pattern(e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
    if (only_first) break;
  }
}

// A native dialog in flight with the reply it owes.
struct DialogRequest {
  std::shared_ptr<PendingReply> reply;
  // For a file dialog: answer with an array instead of a single path. on_message_response reads
  // the same field as "is a confirm question".
  bool multiple = false;
};

// Runs when the signal connection goes away with its dialog. If no response ever came, this drops
// the last reference to the reply, whose destructor then answers the page.
void free_dialog_request(gpointer data, GClosure*) {
  std::unique_ptr<DialogRequest> drop(static_cast<DialogRequest*>(data));
}

// The result can be shorter than the selection, even empty, because files without a local path are
// left out.
Json chosen_paths(GtkFileChooser* chooser) {
  Json paths = Json::array();
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    gchar* path = g_file_get_path(G_FILE(it->data));
    if (path) paths.push_back(path);  // only files with a local path can be read by the core
    g_free(path);
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// Cancelling answers null. Accepting answers an array when `multiple` is set, otherwise one path
// string, or null when the chosen file has no local path.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    Json paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    if (request->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  request->reply->send(Json{{"answer", answer}});
  // Released on the next loop iteration, not inside its own signal.
  post_to_main([dialog] { g_object_unref(dialog); });
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  const bool confirm = request->multiple;  // reused as "is a yes/no question"
  // Closing the dialog by other means than its buttons counts as "no": only GTK_RESPONSE_OK gives
  // true. A plain message answers null whatever the response.
  request->reply->send(Json{{"answer", confirm ? Json(response == GTK_RESPONSE_OK) : Json(nullptr)}});
  // Comes last because the connection that owns `request` goes with the dialog.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool option_flag(const Json& options, const char* key) {
  return options.is_object() && options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

}  // namespace

struct PageBridge::Impl {
  zelvor_app::Dispatcher& dispatcher;
  WebKitWebView* view = nullptr;                                         // weak: nulled when the view is destroyed
  GtkWindow* parent = nullptr;                                           // weak
  // Entries still here when the Impl is destroyed release their replies, and each then answers the
  // page from its destructor.
  std::map<std::uint64_t, std::shared_ptr<PendingReply>> pending_calls;  // main thread only
  std::uint64_t next_call_id = 1;
  std::function<void(long)> close_answer;  // main thread only

  // GObject keeps the addresses of these two fields, so an Impl must stay where it was built, and
  // the destructor must unregister the same addresses, or GObject would later write null into
  // freed memory. Both objects must be non-null here.
  Impl(zelvor_app::Dispatcher& d, WebKitWebView* v, GtkWindow* p) : dispatcher(d), view(v), parent(p) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  }
  ~Impl() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    if (parent) g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  }

  void invoke(const Json& request, std::shared_ptr<PendingReply> reply, std::weak_ptr<Impl> self) {
    if (!request.contains("name") || !request["name"].is_string()) {
      reply->send(Json{{"ok", false}, {"error", "bridge request without a command name"}});
      return;
    }
    const std::string name = request["name"].get<std::string>();
    // Unknown names are answered here, before a call (and its responder) exists.
    if (!dispatcher.table().find(name)) {
      reply->send(Json{{"ok", false}, {"error", zelvor_app::command_not_found_text(name)}});
      return;
    }
    // The reply stays in this main-thread table until the answer comes back: the dispatcher's
    // thread only ever holds the call's number, so WebKit objects are never released there.
    const std::uint64_t id = next_call_id++;
    pending_calls.emplace(id, std::move(reply));
    zelvor_app::Invocation call;
    call.name = name;
    // A request without "args" reaches the command as an empty object, not as null.
    call.payload = request.contains("args") ? request["args"] : Json::object();
    // Copies what it needs out of `r` while that reference is valid, then posts the rest. A
    // successful call gives {"ok": true, "value": ...}, a failed one {"ok": false, "error": ...}.
    call.responder = zelvor_app::Responder([id, self](const zelvor_app::Reply& r) {
      Json body;
      body["ok"] = r.ok;
      body[r.ok ? "value" : "error"] = r.value;
      post_to_main([id, self, body = std::move(body)] {
        // Locked only here, on the main thread, so that if this turns out to be the last
        // reference, the Impl is also destroyed there.
        auto impl = self.lock();
        if (!impl) return;
        auto it = impl->pending_calls.find(id);
        // A second answer to the same call finds its number already erased and stops here.
        if (it == impl->pending_calls.end()) return;
        // Moved out first, because erasing the entry would otherwise destroy the reply before it
        // is sent.
        auto answered = std::move(it->second);
        impl->pending_calls.erase(it);
        answered->send(body);
      });
    });
    dispatcher.invoke_handler(std::move(call));
  }

  void dialog(const Json& request, std::shared_ptr<PendingReply> reply) {
    const std::string kind = option_text(request, "kind");
    // The page may send something other than an object here, such as null, so the readers below
    // check the type themselves.
    const Json options = request.contains("options") ? request["options"] : Json::object();
    const std::string title = option_text(options, "title", "Kardelo");
    if (kind == "open" || kind == "save") {
      const bool save = kind == "save";
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      auto* as_chooser = GTK_FILE_CHOOSER(chooser);
      // A save dialog never selects several files, so its answer is one path or null.
      const bool multiple = !save && options.is_object() && options.value("multiple", false);
      gtk_file_chooser_set_select_multiple(as_chooser, multiple);
      if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
        const std::string default_path = option_text(options, "defaultPath");
        // "/home/a/out.csv" opens in /home/a, if that is a directory, and proposes the name
        // "out.csv"; a bare "out.csv" sets only the name. The empty case is skipped because GLib
        // gives "." as the base name of an empty path.
        if (!default_path.empty()) {
          gchar* base = g_path_get_basename(default_path.c_str());
          if (default_path.find('/') != std::string::npos) {
            gchar* dir = g_path_get_dirname(default_path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(as_chooser, dir);
            g_free(dir);
          }
          gtk_file_chooser_set_current_name(as_chooser, base);
          g_free(base);
        }
      }
      // A save dialog gets just the first filter, an open dialog all of them.
      add_filters(as_chooser, options, save);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      // Ownership passes to the signal connection below, which frees the request through
      // free_dialog_request.
      auto owned = std::make_unique<DialogRequest>(DialogRequest{std::move(reply), multiple});
      g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_response), owned.release(), free_dialog_request,
                            GConnectFlags(0));
      // Returns at once without waiting for the user; on_file_response sends the answer later.
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      return;
    }
    if (kind == "confirm" || kind == "message") {
      const bool confirm = kind == "confirm";
      // This "kind" inside the options is the severity, separate from the request's own "kind". It
      // overrides the default icon, so a confirm with "warning" shows the warning icon instead of
      // the question one.
      const std::string level = option_text(options, "kind");
      GtkMessageType type = confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
      if (level == "warning") type = GTK_MESSAGE_WARNING;
      if (level == "error") type = GTK_MESSAGE_ERROR;
      // The page names its buttons (okLabel, cancelLabel) and marks a destructive question
      // (destructive): its confirming button looks destructive and is not the default.
      const bool destructive = confirm && option_flag(options, "destructive");
      std::vector<DialogButton> buttons;
      // A plain message gets the OK button alone; a question puts the cancelling button before it.
      if (confirm) buttons.push_back({option_text(options, "cancelLabel", DEFAULT_CANCEL_LABEL), GTK_RESPONSE_CANCEL});
      buttons.push_back({option_text(options, "okLabel", DEFAULT_OK_LABEL), GTK_RESPONSE_OK, destructive});
      GtkWidget* dialog = build_message_dialog(parent, type, title, option_text(request, "message"), buttons,
                                               destructive ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
      auto owned = std::make_unique<DialogRequest>(DialogRequest{std::move(reply), confirm});
      g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), owned.release(), free_dialog_request,
                            GConnectFlags(0));
      gtk_widget_show_all(dialog);
      return;
    }
    // An unknown kind is answered with null, so the page is not left waiting.
    reply->send(Json{{"answer", nullptr}});
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* webkit_reply,
                             gpointer data) {
    auto* holder = static_cast<std::weak_ptr<Impl>*>(data);
    auto self = holder->lock();
    // Created before the check for a live bridge, so that even a message reaching a bridge that is
    // gone gets an answer.
    auto reply = std::make_shared<PendingReply>(webkit_reply, jsc_value_get_context(value));
    if (!self) return TRUE;  // the reply answers "dropped" when it goes
    // Stays null when the value is not a string, and is then refused by the object check below.
    Json request;
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      request = zelvor_app::parse_request_json(text ? text : "");
      g_free(text);
    }
    if (request.is_discarded() || !request.is_object()) {
      reply->send(Json{{"ok", false}, {"error", "bridge request is not a JSON object"}});
      return TRUE;
    }
    const std::string type = option_text(request, "type");
    if (type == "invoke") {
      // The Impl is passed on as a weak pointer, so a long-running call does not keep the bridge
      // alive.
      self->invoke(request, std::move(reply), self);
    } else if (type == "dialog") {
      self->dialog(request, std::move(reply));
    } else if (type == "close-answer") {
      // The page's answer to the window's question before closing: rows with unsaved edits.
      reply->send(Json{{"ok", true}});
      // Both arms make a Json value, so the reference binds to a temporary that lives until the
      // end of this block.
      const Json& count = request.contains("count") ? request["count"] : Json();
      // Called after the reply has gone out, because a count of 0 lets the close guard destroy the
      // window at once. A missing or non-numeric count is passed on as 0.
      if (self->close_answer) self->close_answer(count.is_number() ? count.get<long>() : 0);
    } else {
      reply->send(Json{{"ok", false}, {"error", "unknown bridge request"}});
    }
    return TRUE;
  }
};

PageBridge::PageBridge(zelvor_app::Dispatcher& dispatcher, WebKitWebView* view, GtkWindow* parent)
    : impl_(std::make_shared<Impl>(dispatcher, view, parent)) {}

PageBridge::~PageBridge() = default;

void PageBridge::install(WebKitUserContentManager* content, const std::string& bridge_source) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME, nullptr);
  // The content manager's connection owns this weak pointer and deletes it on disconnect; a strong
  // one would keep the Impl alive as long as the manager.
  auto holder = std::make_unique<std::weak_ptr<Impl>>(impl_);
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + HANDLER_NAME).c_str(),
      G_CALLBACK(Impl::on_message), holder.release(),
      [](gpointer data, GClosure*) {
        std::unique_ptr<std::weak_ptr<Impl>> drop(static_cast<std::weak_ptr<Impl>*>(data));
      },
      GConnectFlags(0));
  // The bridge is given only to pages of our own scheme, before any of their scripts run.
  const std::string origin = std::string(ASSET_SCHEME) + "://app/*";
  // The list must end with a null pointer, and it borrows the text of `origin`, which therefore
  // has to outlive the call below.
  const gchar* allow[] = {origin.c_str(), nullptr};
  // Frames inside the page do not get the script, only the top one.
  WebKitUserScript* script = webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The manager holds its own reference, so this one is released.
  webkit_user_script_unref(script);
}

// There is one slot: a later call replaces the earlier handler.
void PageBridge::on_close_answer(std::function<void(long)> handler) { impl_->close_answer = std::move(handler); }

void PageBridge::emit(const std::string& event, const Json& payload) {
  Json frame;
  frame["event"] = event;
  frame["payload"] = payload;
  // For event "x" with payload {"n":1} the page runs the function on
  // {"event":"x","payload":{"n":1}}. The test in front makes a page that has not defined the
  // function ignore the event; it is not queued for later.
  std::string script = "window.__KARDELO_DELIVER__ && window.__KARDELO_DELIVER__(" + dump_json(frame) + ");";
  std::weak_ptr<Impl> weak = impl_;
  post_to_main([weak, script = std::move(script)] {
    auto self = weak.lock();
    // The bridge or the view may have gone between the call and this loop iteration; the event is
    // then dropped.
    if (!self || !self->view) return;
    // No callback is given, so the caller never learns whether the script ran or threw.
    webkit_web_view_evaluate_javascript(self->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace kardelo::window
