/*
 * Builds the answers of the LAN routes from the app's state and gathers uploaded photos for
 * import. An upload first passes check_upload_request, which yields the multipart boundary or a
 * refusal. Its parts then go into an UploadBatch through begin_part and append, and finish_upload
 * closes the last part, imports the images and reports the counts. When reading breaks off,
 * read_failure gives the answer instead. The other routes each build their answer in one call.
 */
#include "lan_server/routes.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "project/project_id.h"
#include "project/project_list.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace zelvor_app::lan {

namespace {

using vxr_core::text::equals_ignoring_ascii_case;
using vxr_core::text::trim_blanks;

constexpr const char* MULTIPART_ERROR = "Error parsing `multipart/form-data` request";
constexpr std::size_t PART_GROWTH_STEP = 1024 * 1024;

// The replace handler puts U+FFFD in place of invalid UTF-8; the library's default would throw,
// and one bad name would cost the whole answer.
std::string compact(const SortedJson& j) { return j.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_token_char(char c) {
  // Bytes from 0x80 up are rejected whether char is signed (then negative) or unsigned (then above
  // 127).
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The boundary parameter of a multipart/form-data media type, or none when the value is not
// such a type or has no boundary.
std::optional<std::string> multipart_boundary(std::string_view value) {
  // One control or non-ASCII byte anywhere refuses the whole value; only the tab is let through.
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
  }
  const auto semi = value.find(';');
  std::string_view type = trim_blanks(value.substr(0, semi));
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || !is_token(type.substr(0, slash)) || !is_token(type.substr(slash + 1)))
    return std::nullopt;
  if (!equals_ignoring_ascii_case(type.substr(0, slash), "multipart") ||
      !equals_ignoring_ascii_case(type.substr(slash + 1), "form-data"))
    return std::nullopt;
  std::optional<std::string> boundary;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  // Each turn takes one name=value pair and the ";" behind it. A quoted value may itself contain
  // ";" or "=", which is why the text is not simply split at ";". A ";" at the very end is
  // accepted.
  while (!trim_blanks(rest).empty()) {
    rest = trim_blanks(rest);
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trim_blanks(rest.substr(0, eq));
    if (!is_token(name)) return std::nullopt;
    rest.remove_prefix(eq + 1);
    rest = trim_blanks(rest);
    std::string param;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        // A backslash takes the next character literally, so "a\"b" in quotes gives a"b. A lone
        // backslash at the end finds no closing quote and the value is refused.
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          param.push_back(rest[++i]);
        } else if (rest[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          param.push_back(rest[i]);
        }
      }
      if (!closed) return std::nullopt;
      rest.remove_prefix(i);
    } else {
      const auto end = rest.find(';');
      std::string_view raw = trim_blanks(rest.substr(0, end));
      if (!is_token(raw)) return std::nullopt;
      param = std::string(raw);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    rest = trim_blanks(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
    // The first boundary wins. The loop still goes on, so a malformed parameter behind it refuses
    // the value too.
    if (equals_ignoring_ascii_case(name, "boundary") && !boundary) boundary = std::move(param);
  }
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

}  // namespace

LanResponse projects_route(AppHandle& app) {
  AppState* state = app.state();
  Json list = Json::array();
  // Without app state the answer is an empty array, not an error.
  if (state) {
    for (const auto& info : vxr_core::project::read_project_list(state->projects_dir)) {
      Json item;
      item["id"] = info.id;
      item["name"] = info.name;
      item["recordCount"] = static_cast<std::uint64_t>(info.record_count);
      list.push_back(std::move(item));
    }
  }
  return content_response("application/json", compact(list));
}

LanResponse status_route(AppHandle& app, const std::string& id) {
  AppState* state = app.state();
  // SortedJson keeps object members in ascending key order.
  SortedJson reply;
  if (state) {
    // The guard is held to the end of this block, which keeps `it` valid and makes all the counts
    // come from one moment.
    auto jobs = state->jobs.lock();
    if (auto it = jobs->find(id); it != jobs->end()) {
      reply["failed"] = it->second.failed;
      reply["preprocessed"] = it->second.preprocessed;
      reply["processed"] = it->second.processed;
      reply["skipped"] = it->second.skipped;
      reply["status"] = it->second.status;
      reply["total"] = it->second.total;
      return content_response("application/json", compact(reply));
    }
  }
  // An id without a job and an app without state get this same answer, with no counts in it.
  reply["status"] = "idle";
  return content_response("application/json", compact(reply));
}

LanResponse export_route(AppHandle& app, const std::string& id, exports::ExportFormat format) {
  exports::ExportResponse built = exports::export_project(app, id, format);
  LanResponse res{built.status, {{"content-type", built.content_type}}, std::move(built.body), false};
  if (built.content_disposition) res.headers.emplace_back("content-disposition", *built.content_disposition);
  return res;
}

LanResponse mobile_page() { return content_response("text/html; charset=utf-8", MOBILE_PAGE_HTML); }

LanResponse invalid_id_segment_response() { return text_error_response(400, "Invalid URL: Invalid UTF-8 in `id`"); }

std::string part_extension(const std::optional<std::string>& filename) {
  if (!filename || !vxr_core::text::is_valid_utf8(*filename)) return "jpg";
  std::string name = *filename;
  // Backslashes become slashes, so paths in Windows style split the same way: "C:\photos\a.JPG"
  // gives "JPG", with its case kept.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = name;
  std::size_t skip_components = 0;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);  // a drive prefix such as "C:"
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    skip_components = 2;  // a network share "\\server\share" is a prefix, not components
  }
  std::vector<std::string_view> components;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view c = rest.substr(0, slash);
    // Empty and "." components are dropped, so "a.png/" and "a.png/." still give "png".
    if (!c.empty() && c != ".") components.push_back(c);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A bare share such as "\\server\share.png" has only the two skipped components, so it gives
  // "jpg" and its dot is not taken for an extension.
  if (components.size() <= skip_components) return "jpg";
  const std::string_view last = components.back();
  // Without this test the dot search below would find the second dot and return an empty
  // extension.
  if (last == "..") return "jpg";
  const auto dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".png" gives "jpg".
  if (dot == std::string_view::npos || dot == 0) return "jpg";
  return std::string(last.substr(dot + 1));
}

UploadPrecheck check_upload_request(std::string_view content_type, const std::string& id) {
  UploadPrecheck out;
  auto boundary = multipart_boundary(content_type);
  // The content type is judged before the id, so a request with both wrong gets the boundary
  // message.
  if (!boundary) {
    out.refusal = text_error_response(400, "Invalid `boundary` for `multipart/form-data` request");
    return out;
  }
  if (!vxr_core::project::is_valid_project_id(id)) {
    out.refusal = text_error_response(400, "Invalid project ID");
    return out;
  }
  out.boundary = std::move(*boundary);
  return out;
}

void UploadBatch::close_part() {
  // A part without bytes is dropped and does not count as an image, so a form with an empty file
  // field ends as no images received.
  if (current_ && !current_->bytes.empty()) images_.push_back(std::move(*current_));
  current_.reset();
}

void UploadBatch::begin_part(const std::optional<std::string>& filename) {
  // Nothing else marks the end of a part, so the previous one is stored when the next begins;
  // finish does it for the last.
  close_part();
  current_ = processing::UploadedImage{part_extension(filename), {}};
}

bool UploadBatch::append(const char* data, std::size_t size) {
  // Data that comes before any begin_part still lands in an image, with the extension "jpg".
  if (!current_) current_ = processing::UploadedImage{"jpg", {}};
  // The stored size never exceeds the maximum, so this difference cannot wrap, while adding size
  // to it could. With 10 bytes of room left, a piece of 11 is refused whole and a piece of 10
  // fits.
  if (size > MAX_UPLOAD_IMAGE_BYTES - current_->bytes.size()) {
    too_large_ = true;
    return false;
  }
  // A part that outgrows PART_GROWTH_STEP gets room for the largest part at once: growing by
  // doubling would copy it again and again and leave the outgrown blocks held by malloc, so
  // one request could hold well over the body limit. Untouched room costs no memory.
  std::string& bytes = current_->bytes;
  if (bytes.size() + size > PART_GROWTH_STEP && bytes.capacity() < MAX_UPLOAD_IMAGE_BYTES) {
    bytes.reserve(MAX_UPLOAD_IMAGE_BYTES);
  }
  bytes.append(data, size);
  return true;
}

void UploadBatch::finish() { close_part(); }

LanResponse UploadBatch::read_failure(bool inside_part) const {
  // too_large_ is tested first, because a refused photo also stops inside a part and would
  // otherwise be reported as a parsing error.
  LanResponse res = too_large_    ? text_error_response(413, "單張圖片超過上限（25MB）")
                    : inside_part ? text_error_response(400, std::string("讀取檔案失敗：") + MULTIPART_ERROR)
                                  : text_error_response(400, std::string("讀取上傳資料失敗：") + MULTIPART_ERROR);
  // The rest of the body may still be on its way, and on a reused connection it would be read as
  // the next request.
  res.close_connection = true;
  return res;
}

LanResponse finish_upload(AppHandle& app, const std::string& id, UploadBatch& batch) {
  batch.finish();
  // Taken after finish, so the last part is included, and before take_images hands the images
  // over.
  const std::size_t parts = batch.image_count();
  if (parts == 0) return text_error_response(400, "沒有收到任何圖片");
  vxr_core::Result<processing::LanUploadResult> imported = vxr_core::Error{"not run"};
  try {
    imported = processing::import_uploaded_images(app, id, batch.take_images());
  } catch (const std::exception& e) {
    return text_error_response(500, std::string("處理失敗：import task failed: ") + e.what());
  } catch (...) {
    return text_error_response(500, "處理失敗：import task failed");
  }
  // An error the import returns is answered with 400 and its own message; an exception above gives
  // 500.
  if (!imported.ok()) return text_error_response(400, imported.message());
  const auto& outcome = imported->outcome;
  // Of 5 parts with 3 uploaded and 1 skipped, 1 is unstored. The minimum keeps the unsigned result
  // at 0 should the two counts add up to more than the parts.
  const std::uint64_t unstored = parts - std::min<std::uint64_t>(parts, outcome.uploaded + outcome.skipped);
  if (unstored > 0) {
    // A photo could not be written (a full disk, for example): the phone must not report
    // success. What was stored stays stored; sending again skips those as duplicates.
    return text_error_response(500, "處理失敗：" + std::to_string(unstored) + " 張照片無法寫入");
  }
  Json reply;
  reply["uploaded"] = outcome.uploaded;
  reply["skipped"] = outcome.skipped;
  reply["scheduled"] = imported->scheduled;
  return content_response("application/json", compact(reply));
}

}  // namespace zelvor_app::lan
