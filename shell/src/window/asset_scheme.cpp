#include "window/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "embedded_assets.h"
#include "window/main_thread.h"

namespace kardelo::window {

namespace {

void fail_request(WebKitURISchemeRequest* request, const std::string& path) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded asset %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  // Only the one host "app" serves assets; any other host is a page trying to reach elsewhere.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(ASSET_SCHEME) + "://app/";
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (std::string(uri).rfind(prefix, 0) != 0) {
    fail_request(request, path);
    return;
  }
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = load_asset(embedded_ui_assets(), path);
  if (!asset) {
    fail_request(request, path);
    return;
  }
  // The bytes move into a GBytes the stream reads from; it is freed with the stream.
  auto bytes_owner = std::make_unique<std::string>(std::move(asset->bytes));
  const gsize size = bytes_owner->size();
  const char* data = bytes_owner->data();
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer owned) { std::unique_ptr<std::string> drop(static_cast<std::string*>(owned)); },
      bytes_owner.release());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  // The bare MIME type: WebKit takes this text as the type itself, parameters included, and a
  // "text/javascript; charset=utf-8" would fail its script type check. The pages are UTF-8.
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (asset->mime == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, ASSET_SCHEME, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);
}

}  // namespace kardelo::window
