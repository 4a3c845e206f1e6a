// The handlers of the LAN server: the project list, a project's run status, its three exports,
// the mobile page and the upload route. They work on texts and byte buffers only; the HTTP
// server (server.cpp) hands them the request pieces and writes their answers. Every handler may
// run on several server threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_project.h"
#include "lan_server/router.h"
#include "lib/app_handle.h"
#include "processing/upload.h"

namespace zelvor_app::lan {

// The largest part the upload route accepts: 25 × 1,048,576 bytes.
inline constexpr std::size_t MAX_UPLOAD_IMAGE_BYTES = 26'214'400;

// GET /api/projects: 200, compact JSON array of {id, name, recordCount} in project-list order.
LanResponse projects_route(AppHandle& app);

// GET /api/projects/{id}/status: 200, the project's JobStatus with its keys in ascending order,
// or {"status":"idle"} when no run was started for `id` (any text is a key). Holds the jobs lock
// only while building the text.
LanResponse status_route(AppHandle& app, const std::string& id);

// GET /api/projects/{id}/export.{json,csv,xlsx}: the answer of export_project, unchanged.
LanResponse export_route(AppHandle& app, const std::string& id, exports::ExportFormat format);

// GET /: the mobile upload page, "text/html; charset=utf-8".
LanResponse mobile_page();
extern const char* const MOBILE_PAGE_HTML;

// The 400 answer for an {id} segment that does not decode to UTF-8.
LanResponse invalid_id_segment_response();

// The extension handed on with a part: the text after the last "." of the final component of its
// file name ("/" and "\" both separate; "." components, trailing separators and a drive prefix
// ignored), unchanged; "jpg" when there is no file name, it is not UTF-8, the final component is
// missing or "..", or it has no "." after its first character.
std::string part_extension(const std::optional<std::string>& filename);

// The checks of an upload request made before any body byte is read: the multipart content type
// (printable ASCII, multipart/form-data in any case, a boundary parameter) and then the project
// id (already percent-decoded). On success answers the boundary; otherwise the 400 answer.
struct UploadPrecheck {
  std::optional<LanResponse> refusal;
  std::string boundary;
};
UploadPrecheck check_upload_request(std::string_view content_type, const std::string& id);

// The parts of one upload request as they are read. Not thread-safe (one per request).
class UploadBatch {
 public:
  // A new part begins; `filename` is its filename parameter when it has one.
  void begin_part(const std::optional<std::string>& filename);
  // Data of the current part; false (and the batch refused with 413) once the part grows past
  // MAX_UPLOAD_IMAGE_BYTES.
  bool append(const char* data, std::size_t size);
  // The body ended cleanly: the last part is closed.
  void finish();
  bool too_large() const { return too_large_; }
  // The answer when reading the body failed: 413 for a part over the limit, otherwise the
  // read-error text of where the body broke off: inside a part's data ("讀取檔案失敗：…") or
  // between parts ("讀取上傳資料失敗：…").
  LanResponse read_failure(bool inside_part) const;
  std::vector<processing::UploadedImage> take_images() { return std::move(images_); }
  std::size_t image_count() const { return images_.size(); }

 private:
  void close_part();

  std::vector<processing::UploadedImage> images_;
  std::optional<processing::UploadedImage> current_;
  bool too_large_ = false;
};

// After the whole body was read: 400 "沒有收到任何圖片" for an empty batch, otherwise imports it
// (import_uploaded_images on the calling thread) and answers 200 {uploaded, skipped, scheduled},
// 400 with the import's error text, or 500 "處理失敗：..." when the import threw or a photo
// could not be written (for example on a full disk; no partial photo and no hash is kept).
LanResponse finish_upload(AppHandle& app, const std::string& id, UploadBatch& batch);

}  // namespace zelvor_app::lan
