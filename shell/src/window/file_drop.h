// Files dragged onto the window from the desktop. WebKitGTK hands a page only File objects
// without their local paths, so the window takes external file drags itself: it answers the
// GTK drag (text/uri-list) on the web view before WebKit sees it, turns the URIs into local
// paths and reports enter / over / drop / leave to the page as the bridge's drag-drop event.
// Drags that start inside the page, or carry no file list, stay WebKit's.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kardelo::window {

// The page's drag-drop event: {"type": "enter"|"over"|"drop"|"leave", "paths": [...]}
// (paths are filled for enter and drop; over also carries "position": {x, y}).
using DropSink = std::function<void(const nlohmann::ordered_json& payload)>;

// Local paths of the file:// URIs in a text/uri-list (percent-escapes decoded); other schemes
// and file URIs of other hosts are left out. Never fails.
std::vector<std::string> local_paths_from_uris(const char* const* uris);

// Connects the drag handlers to `view`. Main thread only; the handlers live as long as the view.
void attach_file_drops(WebKitWebView* view, DropSink sink);

}  // namespace kardelo::window
