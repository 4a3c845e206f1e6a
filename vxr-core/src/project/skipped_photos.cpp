/*
 * Keeps one text list of photo names per project, stored in its images folder. The functions that
 * change it hold the project lock while they read the list, edit it in memory and replace the
 * whole file. The two functions that only read take no lock and rely on the atomic replacement to
 * show them a complete list, old or new.
 */
#include "project/skipped_photos.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/atomic_file.h"
#include "project/photo_import.h"
#include "project/project_lock.h"
#include "project/result_deletion.h"
#include "project/scrambled_store.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

namespace {

fs::path list_path(const fs::path& projects_dir, std::string_view project_id) {
  return images_dir(projects_dir, project_id) / SKIPPED_LIST_NAME;
}

// The list's names in file order, each once; empty when it cannot be read as UTF-8 text.
std::vector<std::string> read_list(const fs::path& path) {
  std::vector<std::string> names;
  auto text = read_plain_file(path);
  if (!text.ok() || !text::is_valid_utf8(*text)) return names;
  for (const auto& line : hash_lines(*text)) {
    // Names are filtered on the way in as well as when recorded, so a line edited by hand cannot
    // bring a path into the images folder joins below. Dropping repeats lets one erase take a name
    // out completely: lines a.jpg, a.jpg, b.jpg read as a.jpg, b.jpg.
    if (is_skippable_photo_name(line) && std::find(names.begin(), names.end(), line) == names.end()) {
      names.push_back(line);
    }
  }
  return names;
}

Status write_list(const fs::path& path, const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += name + "\n";
  return io::write_file_atomic(path, text);
}

}  // namespace

bool is_skippable_photo_name(std::string_view name) {
  if (!is_project_photo_name(name) || !text::is_valid_utf8(name)) return false;
  // The length 5 is spelled out because the literal holds a NUL; without it the view would end
  // there and CR and LF would go unchecked. A line break inside a name would split it into two
  // list entries.
  if (name.find_first_of(std::string_view("/\\\0\r\n", 5)) != std::string_view::npos) return false;
  const std::string lower = text::ascii_lower(std::string(name));
  return lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".png");
}

std::set<std::string> read_skipped_photos(const fs::path& projects_dir, std::string_view project_id) {
  const auto names = read_list(list_path(projects_dir, project_id));
  return std::set<std::string>(names.begin(), names.end());
}

Status record_skipped_photo(const fs::path& projects_dir, std::string_view project_id, std::string_view name) {
  if (!is_skippable_photo_name(name)) return Error{"not a photo name: " + text::sanitize_utf8(std::string(name))};
  // Held until return, so that two callers cannot both read the old list and the later write lose
  // the earlier name.
  auto guard = project_lock(projects_dir, project_id);
  const fs::path path = list_path(projects_dir, project_id);
  auto names = read_list(path);
  if (std::find(names.begin(), names.end(), name) != names.end()) return {};
  names.emplace_back(name);
  return write_list(path, names);
}

Result<bool> forget_skipped_photo(const fs::path& projects_dir, std::string_view project_id, std::string_view name) {
  auto guard = project_lock(projects_dir, project_id);
  const fs::path path = list_path(projects_dir, project_id);
  auto names = read_list(path);
  auto it = std::find(names.begin(), names.end(), name);
  // No name check is needed before this: a name the filter refuses is never in the list that was
  // read, so it ends here as not listed.
  if (it == names.end()) return false;
  names.erase(it);
  if (auto written = write_list(path, names); !written.ok()) return written.error();
  return true;
}

std::vector<std::string> list_skipped_photos(const fs::path& projects_dir, std::string_view project_id) {
  const fs::path images = images_dir(projects_dir, project_id);
  std::vector<std::string> present;
  for (const auto& name : read_list(images / SKIPPED_LIST_NAME)) {
    struct stat st {};
    // lstat judges the entry itself, so a symbolic link is left out even when it points to a
    // photo.
    if (::lstat((images / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) present.push_back(name);
  }
  return present;
}

Result<bool> delete_skipped_photo(const fs::path& projects_dir, std::string_view project_id, std::string_view name) {
  auto guard = project_lock(projects_dir, project_id);
  const fs::path images = images_dir(projects_dir, project_id);
  const fs::path path = images / SKIPPED_LIST_NAME;
  auto names = read_list(path);
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return false;
  // The list is written first: should the removal of the files then fail, the photo is pending
  // again rather than listed without its file.
  names.erase(it);
  if (auto written = write_list(path, names); !written.ok()) return written.error();
  // The digests to drop are chosen from what remove_photo_files returns, so the removal has to run
  // first.
  drop_photo_hashes(images, remove_photo_files(images, {std::string(name)}));
  return true;
}

}  // namespace vxr_core::project
