/*
 * Handles two kinds of leftovers from killed exports. For the first, one function stores the
 * folder of an export in a small setting file and another, at a later start, reads it back through
 * the same check and has that folder's temporary files removed. For the second, no record is kept:
 * scratch folders are found by listing the temporary folder and judged by name, owner, age and
 * content.
 */
#include "export/export_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "common/atomic_file.h"
#include "common/file_pieces.h"
#include "common/log.h"

namespace zelvor_app::exports {

namespace fs = std::filesystem;

namespace {

// The recorded folder, or an empty path when none is on record or the record is not an
// absolute path.
fs::path recorded_folder(const fs::path& data_dir) {
  auto text = vxr_core::io::read_file(data_dir / LAST_EXPORT_FOLDER_NAME);
  // The whole file is the path, with no trimming, so a trailing line feed would count as part of
  // the folder name. A NUL is refused because system calls would see the path cut off there.
  if (!text.ok() || text->empty() || text->front() != '/' || text->find('\0') != std::string::npos) return {};
  return fs::path(*text);
}

}  // namespace

void remember_export_folder(const fs::path& data_dir, const fs::path& save_path) {
  if (data_dir.empty() || !save_path.is_absolute()) return;
  const fs::path folder = save_path.parent_path();
  if (recorded_folder(data_dir) == folder) return;
  if (auto st = vxr_core::io::write_file_atomic(data_dir / LAST_EXPORT_FOLDER_NAME, folder.native()); !st.ok()) {
    vxr_core::log_warn("cannot record the export folder: %s", st.message().c_str());
  }
}

std::size_t clear_last_export_folder(const fs::path& data_dir) {
  const fs::path folder = recorded_folder(data_dir);
  if (folder.empty()) return 0;
  return vxr_core::io::remove_abandoned_temp_files(folder);
}

namespace {

// An earlier version's export used its scratch folder for seconds: one untouched for this long
// is no live export's (the version running beside this one may be an earlier one).
constexpr std::time_t OLD_SCRATCH_MIN_AGE_SECONDS = 600;

bool untouched_for_a_while(const struct stat& st) {
  // A modification time in the future gives a negative age, so such an entry counts as fresh and
  // stays.
  return std::time(nullptr) - st.st_mtime >= OLD_SCRATCH_MIN_AGE_SECONDS;
}

}  // namespace

bool is_old_workbook_scratch_name(std::string_view name) {
  constexpr std::string_view PREFIX = "kardelo-xlsx-";
  // The prefix has 13 characters, so only names of 19 pass, such as "kardelo-xlsx-aB3x9Z".
  if (name.size() != PREFIX.size() + 6 || !name.starts_with(PREFIX)) return false;
  for (const char c : name.substr(PREFIX.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::size_t clear_old_workbook_scratch(const fs::path& temp_dir) {
  std::size_t removed = 0;
  for (const auto& name : vxr_core::io::list_folder(temp_dir)) {
    if (!is_old_workbook_scratch_name(name)) continue;
    const fs::path folder = temp_dir / name;
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR and is left alone.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        !untouched_for_a_while(st)) {
      continue;
    }
    const auto inside = vxr_core::io::list_folder(folder);
    const fs::path workbook = folder / "export.xlsx";
    struct stat book {};
    // Writing into the workbook does not change the folder's own modification time, so the file's
    // age is tested as well. An empty folder qualifies too.
    const bool only_the_workbook =
        inside.empty() || (inside.size() == 1 && inside[0] == "export.xlsx" && ::lstat(workbook.c_str(), &book) == 0 &&
                           S_ISREG(book.st_mode) && untouched_for_a_while(book));
    if (!only_the_workbook) continue;
    // The workbook goes first because rmdir refuses a folder that still has entries, including one
    // added since the listing.
    if ((!inside.empty() && ::unlink(workbook.c_str()) != 0) || ::rmdir(folder.c_str()) != 0) {
      vxr_core::log_warn(
          "%s", vxr_core::io::describe_errno("cannot remove the old workbook scratch folder", folder, errno).c_str());
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace zelvor_app::exports
