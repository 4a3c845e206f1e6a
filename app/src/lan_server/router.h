// The route table of the LAN server, matched on the raw request target, and the access check in
// front of the data routes. Pure functions over texts: the HTTP server (server.cpp) calls them
// before any byte of a request body is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvor_app::lan {

// The largest request body a route may read (64 MiB).
inline constexpr std::size_t LAN_BODY_LIMIT = 67'108'864;

// A complete answer of the LAN server.
struct LanResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The request body was left unread: the connection must not be reused for another request.
  bool close_connection = false;

  // The value of header `name` (exact name), or the empty text.
  std::string header(std::string_view name) const;
};

// The plain-text error answer: `status`, one header content-type "text/plain; charset=utf-8",
// `message` as the body.
LanResponse text_error_response(int status, std::string message);

// A 200 answer with one content-type header.
LanResponse content_response(std::string content_type, std::string body);

enum class LanRoute { MobilePage, Projects, Upload, Status, ExportJson, ExportCsv, ExportXlsx, NotFound };

struct RouteMatch {
  LanRoute route = LanRoute::NotFound;
  // The {id} segment as it stands in the target (not yet percent-decoded).
  std::string raw_id;
  // The method fits the route (GET routes also take HEAD). False gives 405 with `allow`.
  bool method_allowed = true;
  std::string allow;
  // The route sits behind the access check (every route but the mobile page, and the fallback).
  bool guarded = true;
};

// Matches `method` and the path of the raw request `target` (everything before the first "?")
// against the route table. {id} is one non-empty segment; a trailing slash matches nothing.
RouteMatch match_lan_route(std::string_view method, std::string_view target);

// Percent-decodes a path segment. Escapes that are not two hexadecimal digits stay as they
// are. None when the decoded bytes are not valid UTF-8.
std::optional<std::string> decode_path_segment(std::string_view raw);

// The 403 and 423 texts of the access check.
inline constexpr const char* LAN_FORBIDDEN_TEXT = "未授權的區網存取：請重新掃描電腦端顯示的 QR code 或網址";
inline constexpr const char* LAN_LOCKED_TEXT = "桌面 App 已鎖定，請先在電腦端解鎖後再使用區網上傳";

// Byte equality in time that depends only on the length: every byte pair is compared.
bool same_token(std::string_view given, std::string_view token);

// The access check on the raw `target`: the query (after the first "?") is split at "&", the
// first piece that begins with "t=" decides, its value must equal `token` (no decoding, same
// length, constant-time compare); otherwise 403. With the token right and `unlocked` false, 423.
// None when the request may go on. `unlocked` is read only when the token is right.
template <class UnlockedFn>
std::optional<LanResponse> require_lan_access(std::string_view target, std::string_view token, UnlockedFn unlocked);

// The value of the first "t=" piece of the raw query of `target`, or none.
std::optional<std::string_view> first_token_piece(std::string_view target);

template <class UnlockedFn>
std::optional<LanResponse> require_lan_access(std::string_view target, std::string_view token, UnlockedFn unlocked) {
  auto given = first_token_piece(target);
  if (!given || !same_token(*given, token)) return text_error_response(403, LAN_FORBIDDEN_TEXT);
  if (!unlocked()) return text_error_response(423, LAN_LOCKED_TEXT);
  return std::nullopt;
}

}  // namespace zelvor_app::lan
