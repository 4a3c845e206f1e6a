#include "project/result_deletion.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/sha256.h"
#include "project/photo_import.h"
#include "project/project_id.h"
#include "project/project_lock.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

std::string working_image_name(std::string_view name, std::string_view suffix) {
  const auto dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  return std::string(stem) + "." + std::string(suffix);
}

namespace {

// Removes `path`; a failure other than "not found" is logged as one warning line from `describe`.
template <class Describe>
void remove_quietly(const fs::path& path, Describe describe) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const int err = errno;
  log_warn("%s", describe(os_error_text(err)).c_str());
}

}  // namespace

std::unordered_set<std::string> remove_photo_files(const fs::path& images, const std::vector<std::string>& names) {
  std::unordered_set<std::string> digests;
  for (const auto& name : names) {
    const fs::path photo = images / name;
    if (auto bytes = read_encrypted(photo); bytes.ok()) digests.insert(sha256_hex(*bytes));
    remove_quietly(photo, [&](const std::string& e) { return "failed to remove image " + photo.string() + ": " + e; });
    for (const char* suffix : {"pp.jpg", "tmp.jpg"}) {
      const fs::path artifact = images / working_image_name(name, suffix);
      remove_quietly(artifact, [&](const std::string& e) {
        return std::string("failed to remove ") + suffix + " artifact " + artifact.string() + ": " + e;
      });
    }
  }
  return digests;
}

void drop_photo_hashes(const fs::path& images, const std::unordered_set<std::string>& digests) {
  if (digests.empty()) return;
  const fs::path hashes_path = images / ".hashes";
  auto text = read_plain_file(hashes_path);
  if (!text.ok() || !text::is_valid_utf8(*text)) return;
  std::string kept;
  for (const auto& line : hash_lines(*text)) {
    if (!digests.count(line)) kept += line + "\n";
  }
  (void)io::write_file_atomic(hashes_path, kept);
}

bool delete_result_files(const fs::path& projects_dir, std::string_view project_id, std::string_view row_id) {
  auto guard = project_lock(projects_dir, project_id);
  auto photos = remove_row(projects_dir, project_id, row_id);
  if (!photos) return false;

  // A name from a stored row is outside input: only names of the store's photo form are read
  // and removed, so a row can neither reach outside the images folder nor name the store's
  // own files (.hashes, working images, the import marker).
  std::vector<std::string> names;
  for (const auto& name : *photos) {
    if (is_stored_photo_name(name)) names.push_back(name);
  }
  const fs::path images = images_dir(projects_dir, project_id);
  drop_photo_hashes(images, remove_photo_files(images, names));
  return true;
}

}  // namespace vxr_core::project
