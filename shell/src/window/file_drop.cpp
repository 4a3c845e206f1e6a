#include "window/file_drop.h"

#include <memory>

namespace kardelo::window {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* URI_LIST = "text/uri-list";

struct DropState {
  DropSink sink;
  bool inside = false;      // an external file drag is over the view
  bool dropping = false;    // the data requested is for the drop itself
  guint pending_leave = 0;  // idle source that reports a leave unless a drop follows
};

// GTK reports "leave" right before "drop"; the leave is held back until the loop is idle
// again, by which time a drop that follows has cancelled it.
gboolean report_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->pending_leave = 0;
  if (state->inside && !state->dropping) {
    state->inside = false;
    state->sink(Json{{"type", "leave"}, {"paths", Json::array()}});
  }
  return G_SOURCE_REMOVE;
}

void cancel_leave(DropState* state) {
  if (state->pending_leave) {
    g_source_remove(state->pending_leave);
    state->pending_leave = 0;
  }
}

bool is_external_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // started inside this program
  const GdkAtom wanted = gdk_atom_intern_static_string(URI_LIST);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  }
  return false;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!is_external_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  cancel_leave(state);
  if (!state->inside) {
    state->inside = true;
    state->dropping = false;
    // The paths arrive with the data; "enter" is reported from there.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
  } else {
    state->sink(Json{{"type", "over"}, {"paths", Json::array()}, {"position", {{"x", x}, {"y", y}}}});
  }
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside || gtk_drag_get_source_widget(context) != nullptr) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_leave(state);
  state->pending_leave = g_idle_add(report_leave, state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!is_external_file_drag(context)) return FALSE;
  cancel_leave(state);
  state->dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!is_external_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");  // WebKit must not see it
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (const auto& p : local_paths_from_uris(uris)) paths.push_back(p);
  g_strfreev(uris);
  if (state->dropping) {
    gtk_drag_finish(context, TRUE, FALSE, time);
    state->dropping = false;
    state->inside = false;
    state->sink(Json{{"type", "drop"}, {"paths", paths}});
  } else if (state->inside) {
    state->sink(Json{{"type", "enter"}, {"paths", paths}});
  }
}

}  // namespace

std::vector<std::string> local_paths_from_uris(const char* const* uris) {
  std::vector<std::string> out;
  for (const char* const* u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);  // null for non-file URIs
    // A file URI naming another machine does not name a file here.
    const bool local = !host || !*host || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path && local) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

void attach_file_drops(WebKitWebView* view, DropSink sink) {
  auto owned = std::make_unique<DropState>();
  owned->sink = std::move(sink);
  DropState* state = owned.get();
  // The state lives as long as the view: freed with the view's data.
  g_object_set_data_full(G_OBJECT(view), "kardelo-file-drop", owned.release(), [](gpointer data) {
    std::unique_ptr<DropState> drop(static_cast<DropState*>(data));
    cancel_leave(drop.get());
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace kardelo::window
