#include "window/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/log.h"
#include "embedded_assets.h"
#include "window/asset_scheme.h"
#include "window/close_guard.h"
#include "window/file_drop.h"
#include "window/main_thread.h"
#include "window/page_bridge.h"
#include "window/window_presence.h"

namespace kardelo::window {

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;
constexpr int MIN_WIDTH = 900;
constexpr int MIN_HEIGHT = 600;
constexpr const char* PAGE_BG_LIGHT = "#fafaf9";
constexpr const char* PAGE_BG_DARK = "#1b1b18";

bool is_external_scheme(const char* uri) {
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (g_ascii_strncasecmp(uri, scheme, std::strlen(scheme)) == 0) return true;
  }
  return false;
}

// The view never leaves the embedded interface. A link the operator clicks to an http(s),
// mailto or tel address opens with the desktop's handler; every other navigation is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer app) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string own = std::string(ASSET_SCHEME) + "://app/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string(uri).rfind(own, 0) == 0) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && is_external_scheme(uri) && webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    auto status = static_cast<zelvor_app::AppHandle*>(app)->desktop().open_uri(uri);
    if (!status.ok()) vxr_core::log_error("[window] cannot open %s: %s", uri, status.message().c_str());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page suppresses the context menu itself; WebKit's own menu (reload, inspect) never shows.
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

gboolean web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  vxr_core::log_warn("[window] web process ended (%d)", static_cast<int>(reason));
  return FALSE;
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  vxr_core::log_error("[window] cannot load %s: %s", uri, error ? error->message : "unknown error");
  return FALSE;
}

bool ends_with_dark(const char* name) {
  const std::size_t n = name ? std::strlen(name) : 0;
  return n >= 5 && g_ascii_strcasecmp(name + n - 5, "-dark") == 0;
}

// Whether the desktop asks for a dark theme, however it says so: GTK_THEME (which overrides the
// settings) with its ":dark" variant or a theme named "…-dark", the settings' prefer-dark flag,
// or a settings theme named "…-dark" (any case, as in "Arc-Dark"). This covers every sign
// WebKit itself reads to give the page a dark colour scheme, so a light answer here is never
// followed by a dark page.
bool desktop_prefers_dark(GtkSettings* settings) {
  if (const char* env = g_getenv("GTK_THEME"); env && *env) {
    const char* variant = std::strrchr(env, ':');
    if (variant && g_ascii_strcasecmp(variant + 1, "dark") == 0) return true;
    const std::string name = variant ? std::string(env, variant) : std::string(env);
    if (ends_with_dark(name.c_str())) return true;
  }
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const bool dark = prefer_dark || ends_with_dark(theme);
  g_free(theme);
  return dark;
}

// The page's own background colour (the bg token of the light or dark theme). With a dark
// desktop the settings' prefer-dark flag is set too: WebKit reads it first, so the page's colour
// scheme is dark however the desktop asked for it (WebKit alone misses a GTK_THEME named
// "Adwaita-dark", and a theme name in capitals), and the window's first colour is the page's.
GdkRGBA page_background() {
  GtkSettings* settings = gtk_settings_get_default();
  const bool dark = desktop_prefers_dark(settings);
  if (dark && settings) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, dark ? PAGE_BG_DARK : PAGE_BG_LIGHT);
  return colour;
}

// The window shows the page's background colour from the moment it is on screen until the page
// paints, never GTK's window grey or an unpainted black: the X server fills the window with its
// background colour as soon as it is mapped, before GTK has drawn anything, GTK then draws the
// window in that colour, and the view draws it until the page's first frame.
void set_window_background(GtkWidget* window, const GdkRGBA& colour) {
  gchar* css_colour = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window#main { background-color: ") + css_colour + "; }";
  g_free(css_colour);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  gtk_widget_realize(window);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), &colour);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The pages are plain documents that software painting draws at once. With compositing on
  // the graphics processor, the web process first sets up a GL context (in software where there
  // is no GPU) and painted the page's first frame 1.4 s after it had loaded, and its fixed
  // layers (the lock screen) a moment after the rest: the empty application shell showed before
  // the PIN card.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace

int run_window(zelvor_app::AppHandle& app, zelvor_app::Dispatcher& dispatcher, const std::filesystem::path& data_dir,
               const std::function<vxr_core::Status()>& setup) {
  if (!gtk_init_check(nullptr, nullptr)) {
    vxr_core::log_error("kardelo: cannot open the display");
    return 1;
  }
  auto bridge_source = page_bridge_script("/window-transport.js");
  if (!bridge_source) {
    vxr_core::log_error("kardelo: the window bridge is missing from the program");
    return 1;
  }

  // The window goes on screen first, in the page's colour; the web view and its processes
  // start behind it.
  const GdkRGBA background = page_background();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), "Kardelo");
  gtk_window_set_default_size(GTK_WINDOW(window), WIDTH, HEIGHT);
  GdkGeometry hints{};
  hints.min_width = MIN_WIDTH;
  hints.min_height = MIN_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  set_window_background(window, background);
  gtk_widget_show(window);
  gdk_display_flush(gtk_widget_get_display(window));
  // A later start on the same data folder brings this window forward instead of its own.
  const WindowPresence presence(GTK_WINDOW(window), data_dir);

  // Private browsing: an ephemeral data manager keeps no cookies, cache or storage.
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new_ephemeral());
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // A small memory cache (nothing reaches the disk): WebKit fetches the page's scripts ahead of
  // the parser, and without a memory cache it throws those answers away and asks for every
  // script a second time, one after another, through this thread.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  register_asset_scheme(context.get());
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings(make_settings());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &app);
  g_signal_connect(view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_gone), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(load_failed), nullptr);

  PageBridge bridge(dispatcher, view, GTK_WINDOW(window));
  CloseGuard close_guard(GTK_WINDOW(window), view);
  bridge.on_close_answer([&close_guard](long count) { close_guard.page_answered(count); });
  bridge.install(content.get(), *bridge_source);
  attach_file_drops(view, [&bridge](const zelvor_app::Json& payload) { bridge.emit("__drag-drop", payload); });
  app.set_event_sink(
      [&bridge](const std::string& event, const zelvor_app::Json& payload) { bridge.emit(event, payload); });

  webkit_web_view_load_uri(view, START_URI);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // The setup step runs on a thread of its own while the main loop serves the window and its
  // page: it may take seconds (loading a local model) and the page's files, its first paint and
  // the window's redrawing all need this thread. The page's commands wait in the dispatcher until
  // the step has returned. The thread holds its own copy of the step and reaches only objects
  // that live until the process ends (the application handle and the dispatcher belong to the
  // caller), so closing the window while it runs is safe: the process then ends without it.
  int status = 0;
  g_object_ref(window);  // for the error dialog's parent, even if the window has just been closed
  std::thread([setup, &app, &dispatcher, &status, window] {
    auto ready = setup();
    if (ready.ok()) {
      dispatcher.open();
      post_to_main([window] { g_object_unref(window); });
      return;
    }
    post_to_main([&app, &status, window, message = ready.message()] {
      vxr_core::log_error("%s", message.c_str());
      app.set_event_sink(nullptr);
      // The operator started the program from the desktop and may never see standard error: the
      // reason is shown in a dialog before the program ends.
      GtkWindow* parent = gtk_widget_get_realized(window) ? GTK_WINDOW(window) : nullptr;
      GtkWidget* dialog =
          gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), "Kardelo");
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      g_object_unref(window);
      status = 1;
      gtk_main_quit();
    });
  }).detach();

  gtk_main();
  app.set_event_sink(nullptr);
  return status;
}

int refuse_start(const vxr_core::Error& refusal, const std::optional<std::filesystem::path>& data_dir) {
  if (refusal.code == EWOULDBLOCK && data_dir) {
    const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
    auto forward = ask_window_forward(*data_dir, startup_id ? startup_id : "");
    if (forward.ok()) {
      vxr_core::log_info("kardelo: already running on %s; its window was brought forward", data_dir->c_str());
      return 0;
    }
    vxr_core::log_warn("[window] cannot bring the running window forward: %s", forward.message().c_str());
  }
  vxr_core::log_error("%s", refusal.message.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // The operator started the program from the desktop and may never see standard error.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             refusal.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Kardelo");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 1;
}

void quit_window_loop() {
  post_to_main([] { gtk_main_quit(); });
}

}  // namespace kardelo::window
