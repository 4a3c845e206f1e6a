/*
 * Turns a raw request target into a route, an undecoded project id and a token value, and builds
 * the simple answers. Matching splits the path before any percent-decoding, and
 * decode_path_segment is applied to the id afterwards, so an escaped slash cannot change the
 * route. Nothing here keeps state.
 */
#include "lan_server/router.h"

#include "text/ascii.h"
#include "text/unicode.h"

namespace zelvor_app::lan {

std::string LanResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return {};
}

LanResponse text_error_response(int status, std::string message) {
  return LanResponse{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(message), false};
}

LanResponse content_response(std::string content_type, std::string body) {
  return LanResponse{200, {{"content-type", std::move(content_type)}}, std::move(body), false};
}

namespace {

// The path segments after the leading "/" ("/" alone gives one empty segment).
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  // The caller has checked the leading slash; an empty path must not get here. "/a//b/" gives "a",
  // "", "b" and "".
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

RouteMatch match_lan_route(std::string_view method, std::string_view target) {
  RouteMatch m;
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return m;
  const bool get = method == "GET" || method == "HEAD";
  // A matching path with the wrong method still sets the route, so the caller can tell a 405 from
  // an unknown path.
  auto fit = [&](LanRoute route, bool is_get_route) {
    m.route = route;
    m.method_allowed = is_get_route ? get : method == "POST";
    if (!m.method_allowed) m.allow = is_get_route ? "GET,HEAD" : "POST";
  };
  if (path == "/") {
    fit(LanRoute::MobilePage, true);
    m.guarded = false;
    return m;
  }
  auto seg = segments(path);
  if (seg.size() < 2 || seg[0] != "api" || seg[1] != "projects") return m;
  if (seg.size() == 2) {
    fit(LanRoute::Projects, true);
    return m;
  }
  // "/api/projects/7/status/" has five segments because of its trailing slash, so it stays
  // NotFound.
  if (seg.size() != 4 || seg[2].empty()) return m;
  m.raw_id = std::string(seg[2]);
  const std::string_view leaf = seg[3];
  if (leaf == "upload") {
    fit(LanRoute::Upload, false);
  } else if (leaf == "status") {
    fit(LanRoute::Status, true);
  } else if (leaf == "export.json") {
    fit(LanRoute::ExportJson, true);
  } else if (leaf == "export.csv") {
    fit(LanRoute::ExportCsv, true);
  } else if (leaf == "export.xlsx") {
    fit(LanRoute::ExportXlsx, true);
  } else {
    m.raw_id.clear();
  }
  return m;
}

std::optional<std::string> decode_path_segment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Decoded output is not decoded again: "%2541" becomes "%41". An escape cut off at the end,
    // such as "%4", stays as it is.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = vxr_core::text::hex_digit_value(raw[i + 1]);
      const int lo = vxr_core::text::hex_digit_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  if (!vxr_core::text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Differences are collected rather than returned at once, so the time does not show where the
    // first one stands.
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

std::optional<std::string_view> first_token_piece(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // "?x=1&t=abc&t=def" gives "abc", and "?t=" gives an empty value, which is not the same as
    // none.
    if (piece.size() >= 2 && piece[0] == 't' && piece[1] == '=') return piece.substr(2);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace zelvor_app::lan
