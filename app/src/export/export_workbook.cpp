#include "export/export_workbook.h"

#include <sys/mman.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <xlsxwriter.h>

#include "common/atomic_file.h"
#include "common/file_pieces.h"

namespace zelvor_app::exports {

namespace {

namespace fs = std::filesystem;
using vxr_core::Error;
using vxr_core::Result;
using vxr_core::Status;

constexpr std::size_t MAX_CELL_CHARS = 32767;

// The writer's own text for a layout error, with Excel's wording for the sheet limits.
Error writer_error(lxw_error err) {
  if (err == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
    return Error{"Row or column exceeds Excel's allowed limits (1,048,576 x 16,384)."};
  return Error{lxw_strerror(err)};
}

Status check(lxw_error err) {
  if (err != LXW_NO_ERROR) return writer_error(err);
  return {};
}

struct WorkbookFree {
  void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

// Builds the workbook into an anonymous file in memory (memfd_create), which the writer opens
// by its /proc/self/fd path as it would any file, and answers the file's bytes. The workbook
// never has a name in any folder, so a killed export leaves nothing of it behind. The writer's
// own scratch files (one per part of the package, in $TMPDIR or /tmp) are unlinked as soon as it
// creates them.
Result<std::string> build_bytes(const std::optional<std::string>& title, const std::vector<std::string>& headers,
                                const CellRows& rows) {
  vxr_core::io::Fd memory(::memfd_create("kardelo-workbook", MFD_CLOEXEC));
  if (memory.get() < 0) {
    const int err = errno;
    return Error{std::string("cannot create the workbook in memory: ") + std::strerror(err), err};
  }
  const std::string file = "/proc/self/fd/" + std::to_string(memory.get());

  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  options.tmpdir = nullptr;
  options.use_zip64 = LXW_FALSE;
  WorkbookPtr wb(workbook_new_opt(file.c_str(), &options));
  if (!wb) return Error{"cannot create the workbook: out of memory"};

  if (auto st = write_export_workbook(wb.get(), title, headers, rows); !st.ok()) return st.error();

  const lxw_error closed = workbook_close(wb.release());  // frees the workbook on every outcome
  if (closed != LXW_NO_ERROR) return Error{std::string("cannot write the workbook: ") + lxw_strerror(closed)};
  return vxr_core::io::read_file(file);
}

}  // namespace

Status write_export_workbook(lxw_workbook* workbook, const std::optional<std::string>& title,
                             const std::vector<std::string>& headers, const CellRows& rows) {
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  if (!sheet) return Error{"cannot add a worksheet: out of memory"};

  lxw_format* title_format = workbook_add_format(workbook);
  lxw_format* header_format = workbook_add_format(workbook);
  lxw_format* text_format = workbook_add_format(workbook);
  if (!title_format || !header_format || !text_format) return Error{"cannot add a cell format: out of memory"};
  format_set_bold(title_format);
  format_set_font_size(title_format, 13);
  format_set_align(title_format, LXW_ALIGN_LEFT);
  format_set_bold(header_format);
  format_set_bg_color(header_format, 0xF4F4F2);
  format_set_pattern(header_format, LXW_PATTERN_SOLID);
  format_set_align(header_format, LXW_ALIGN_LEFT);
  format_set_num_format(text_format, "@");

  // Column indexes beyond the sheet are caught by the writer; clamp before narrowing.
  auto col_of = [](std::size_t i) { return static_cast<lxw_col_t>(i < LXW_COL_MAX ? i : LXW_COL_MAX); };
  auto row_of = [](std::size_t i) { return static_cast<lxw_row_t>(i < LXW_ROW_MAX ? i : LXW_ROW_MAX); };

  std::size_t header_row = 0;
  if (title) {
    // The merge call drops the error of its own cell write, so the length is checked here.
    if (lxw_utf8_strlen(title->c_str()) > MAX_CELL_CHARS) return writer_error(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
    if (headers.size() >= 2) {
      if (auto st =
              check(worksheet_merge_range(sheet, 0, 0, 0, col_of(headers.size() - 1), title->c_str(), title_format));
          !st.ok())
        return st;
    } else {
      if (auto st = check(worksheet_write_string(sheet, 0, 0, title->c_str(), title_format)); !st.ok()) return st;
    }
    if (auto st = check(worksheet_set_row_pixels(sheet, 0, TITLE_ROW_HEIGHT_PX, nullptr)); !st.ok()) return st;
    header_row = 2;
  }

  for (std::size_t c = 0; c < headers.size(); ++c) {
    if (auto st =
            check(worksheet_write_string(sheet, row_of(header_row), col_of(c), headers[c].c_str(), header_format));
        !st.ok())
      return st;
  }

  for (std::size_t r = 0; r < rows.size(); ++r) {
    const lxw_row_t row = row_of(header_row + 1 + r);
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (auto st = check(worksheet_write_string(sheet, row, col_of(c), rows[r][c].c_str(), text_format)); !st.ok())
        return st;
    }
  }

  if (!headers.empty()) {
    if (auto st = check(worksheet_set_column(sheet, 0, col_of(headers.size() - 1), EXPORT_COLUMN_WIDTH, nullptr));
        !st.ok())
      return st;
  }
  return {};
}

Result<std::string> export_workbook_bytes(const std::optional<std::string>& title,
                                          const std::vector<std::string>& headers, const CellRows& rows) {
  return build_bytes(title, headers, rows);
}

Status save_export_workbook(const fs::path& path, const std::optional<std::string>& title,
                            const std::vector<std::string>& headers, const CellRows& rows) {
  auto bytes = build_bytes(title, headers, rows);
  if (!bytes.ok()) return bytes.error();
  return vxr_core::io::write_export_file(path, *bytes);
}

}  // namespace zelvor_app::exports
