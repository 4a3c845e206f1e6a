/*
 * Adds photos to a project without storing listed content again, and recovers hashes that an
 * earlier import left unlisted. import_photos loads the known hashes, hashes the stored photos
 * again when the marker or the counts call for it, then takes each new photo through the duplicate
 * check, the scrambled write and the in-memory list. The order on disk matters: marker, photos,
 * .hashes, then removal of the marker, so an interruption in between leaves the marker for the
 * next import. The rescan counts are shared by the whole process under their own mutex.
 */
#include "project/photo_import.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/file_pieces.h"
#include "common/log.h"
#include "common/sha256.h"
#include "project/project_lock.h"
#include "project/scrambled_store.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

std::string desktop_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "jpg";
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension; "a.tar.gz" gives "gz", and
  // "photo." gives an empty extension, which is_stored_photo_name accepts.
  if (dot == std::string::npos || dot == 0) return "jpg";
  return name.substr(dot + 1);
}

std::string lan_extension(std::string_view given) {
  std::string ext = text::trim(text::sanitize_utf8(given));
  std::size_t dots = 0;
  while (dots < ext.size() && ext[dots] == '.') ++dots;
  ext.erase(0, dots);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "jpg" || ext == "jpeg" || ext == "png") return ext;
  return "jpg";
}

std::vector<std::string> hash_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    // Only a line ended by LF loses its CR: "a\r\n\nb\r" gives "a" and "b\r".
    if (lf < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = lf + 1;
  }
  return lines;
}

bool is_stored_photo_name(std::string_view name) {
  // The size check comes first so that name[8] exists; exactly nine characters means an empty
  // extension.
  if (name.size() < 9 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view ext = name.substr(9);
  // The explicit length 5 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  if (ext.find_first_of(std::string_view("./\\:\0", 5)) != std::string_view::npos) return false;
  return text::is_valid_utf8(ext);
}

bool is_project_photo_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const std::string lower = text::ascii_lower(std::string(name));
  return !lower.ends_with(".pp.jpg") && !lower.ends_with(".tmp.jpg");
}

fs::path images_dir(const fs::path& projects_dir, std::string_view project_id) {
  return projects_dir / fs::path(std::string(project_id)) / "images";
}

namespace {

// The stored photos of `images` (is_stored_photo_name, regular files), in name order.
std::vector<std::string> stored_photo_names(const fs::path& images) {
  std::vector<std::string> names;
  for (const auto& name : io::list_folder(images)) {
    if (!is_stored_photo_name(name)) continue;
    // lstat does not follow links, so a symbolic link with a fitting name is not taken for a
    // photo.
    struct stat st {};
    if (::lstat((images / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The photo counts at which a folder was last hashed whole in this process: with photos of equal
// content stored twice, the count check alone would hash the folder on every import.
std::mutex g_rescan_mutex;
std::map<std::string, std::size_t> g_rescanned_at;

bool needs_rescan(const fs::path& images, std::size_t photos, std::size_t hashes) {
  if (photos <= hashes) return false;
  std::lock_guard<std::mutex> g(g_rescan_mutex);
  auto it = g_rescanned_at.find(images.string());
  return it == g_rescanned_at.end() || it->second != photos;
}

void remember_rescan(const fs::path& images, std::size_t photos) {
  std::lock_guard<std::mutex> g(g_rescan_mutex);
  g_rescanned_at[images.string()] = photos;
}

}  // namespace

Result<UploadOutcome> import_photos(const fs::path& projects_dir, std::string_view project_id,
                                    std::vector<PendingPhoto> photos, const RandomSource& random) {
  auto guard = project_lock(projects_dir, project_id);
  const fs::path folder = projects_dir / fs::path(std::string(project_id));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Error{"Project not found"};
  const fs::path images = folder / "images";
  std::error_code ec;
  fs::create_directories(images, ec);
  if (ec) return Error{os_error_text(ec.value()), ec.value()};

  // The hash list in insertion order, with a set for the lookups.
  std::vector<std::string> order;
  std::unordered_set<std::string> known;
  const fs::path hashes_path = images / ".hashes";
  // A list that cannot be read or is not UTF-8 counts as empty, so the stored photos outnumber it
  // and can bring on the rescan below.
  if (auto text = read_plain_file(hashes_path); text.ok() && text::is_valid_utf8(*text)) {
    for (auto& h : hash_lines(*text)) {
      // Repeated lines are dropped, so known.size() is the number of distinct hashes that
      // needs_rescan compares with the photos.
      if (known.insert(h).second) order.push_back(h);
    }
  }

  // Stored photos that an interrupted import never recorded: hashed now, so the duplicate check
  // below sees them.
  const fs::path marker = images / IMPORT_MARKER_NAME;
  struct stat marker_st {};
  bool marker_present = ::lstat(marker.c_str(), &marker_st) == 0;
  const std::vector<std::string> photo_names = stored_photo_names(images);
  bool hashes_changed = false;
  if (marker_present || needs_rescan(images, photo_names.size(), known.size())) {
    for (const auto& name : photo_names) {
      auto bytes = read_encrypted(images / name);
      // A photo that cannot be read back is passed over and gets no hash; the import itself goes
      // on.
      if (!bytes.ok() || bytes->empty()) continue;
      std::string hash = sha256_hex(*bytes);
      if (known.insert(hash).second) {
        order.push_back(std::move(hash));
        hashes_changed = true;
        log_warn("import: recorded the hash of %s, stored by an import that did not finish",
                 shown(images / name).c_str());
      }
    }
    remember_rescan(images, photo_names.size());
  }

  UploadOutcome outcome;
  for (std::size_t index = 0; index < photos.size(); ++index) {
    auto& photo = photos[index];
    // Bytes are fetched one photo at a time, so the batch is not held in memory whole; a missing
    // fetcher counts as unreadable.
    std::optional<std::string> bytes = photo.bytes ? photo.bytes() : std::nullopt;
    if (!bytes || bytes->empty()) {
      outcome.refused.push_back({index, bytes ? PhotoRefusal::Empty : PhotoRefusal::Unreadable});
      continue;
    }
    std::string hash = sha256_hex(*bytes);
    // The set also holds photos stored earlier in this batch. If the first of two equal photos
    // fails to be stored, its hash is not added and the second is still tried.
    if (known.count(hash)) {
      ++outcome.skipped;
      continue;
    }
    // One marker serves the batch; when writing it fails, the flag stays false and the next new
    // photo tries again.
    if (!marker_present) {
      // Written before the first photo is stored; a failure only loses the hint.
      if (auto m = io::write_file_atomic(marker, ""); m.ok()) {
        marker_present = true;
      } else {
        log_warn("import: cannot write %s: %s", shown(marker).c_str(), m.message().c_str());
      }
    }
    Status stored = Error{"no name drawn"};
    fs::path target;
    for (int attempt = 0; attempt < 64; ++attempt) {
      target = images / (uuid_v4_text(random()).substr(0, 8) + "." + photo.extension);
      stored = create_encrypted_exclusive(target, *bytes);
      // Only a name clash is worth another draw; any other error would meet the next name too.
      // After 64 clashes the last EEXIST remains and the photo is refused.
      if (stored.ok() || stored.error().code != EEXIST) break;
    }
    if (!stored.ok()) {
      vxr_core::log_error("write_encrypted failed for %s: %s", shown(target).c_str(), stored.message().c_str());
      outcome.refused.push_back({index, PhotoRefusal::NotStored});
      continue;
    }
    ++outcome.uploaded;
    // The set copies the hash before the list takes it by move; the reverse order would insert a
    // moved-from string.
    known.insert(hash);
    order.push_back(std::move(hash));
  }

  // Stays true when there is nothing to write, so a marker left from before is still removed once
  // the rescan finds no missing hash.
  bool recorded = true;
  if (outcome.uploaded > 0 || hashes_changed) {
    std::string text;
    for (const auto& h : order) text += h + "\n";
    if (auto w = io::write_file_atomic(hashes_path, text); !w.ok()) {
      recorded = false;
      log_warn("import: cannot record photo hashes in %s: %s", shown(hashes_path).c_str(), w.message().c_str());
    }
  }
  // If .hashes could not be written, the marker must stay, as it is what makes the next import
  // hash the folder again.
  if (recorded && marker_present && ::unlink(marker.c_str()) != 0 && errno != ENOENT) {
    // Saved first, because the calls that build the log arguments may change errno.
    const int err = errno;
    log_warn("import: cannot remove %s: %s", shown(marker).c_str(), os_error_text(err).c_str());
  }
  return outcome;
}

}  // namespace vxr_core::project
