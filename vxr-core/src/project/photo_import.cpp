#include "project/photo_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "project/project_lock.h"
#include "project/scrambled_store.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

std::string desktop_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "jpg";
  const auto dot = name.rfind('.');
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

std::string sha256_hex(std::string_view bytes) { return vxr_core::sha256_hex(bytes); }

std::vector<std::string> hash_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(start, lf - start);
    if (lf < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    start = lf + 1;
  }
  return lines;
}

fs::path images_dir(const fs::path& projects_dir, std::string_view project_id) {
  return projects_dir / fs::path(std::string(project_id)) / "images";
}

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
  if (auto text = read_plain_file(hashes_path); text.ok() && text::is_valid_utf8(*text)) {
    for (auto& h : hash_lines(*text)) {
      if (known.insert(h).second) order.push_back(h);
    }
  }

  UploadOutcome outcome;
  for (auto& photo : photos) {
    std::optional<std::string> bytes = photo.bytes ? photo.bytes() : std::nullopt;
    if (!bytes || bytes->empty()) continue;
    std::string hash = sha256_hex(*bytes);
    if (known.count(hash)) {
      ++outcome.skipped;
      continue;
    }
    Status stored = Error{"no name drawn"};
    fs::path target;
    for (int attempt = 0; attempt < 64; ++attempt) {
      target = images / (uuid_v4_text(random()).substr(0, 8) + "." + photo.extension);
      stored = create_encrypted_exclusive(target, *bytes);
      if (stored.ok() || stored.error().code != EEXIST) break;
    }
    if (!stored.ok()) {
      std::fprintf(stderr, "write_encrypted failed for %s: %s\n", target.c_str(), stored.message().c_str());
      continue;
    }
    ++outcome.uploaded;
    known.insert(hash);
    order.push_back(std::move(hash));
  }

  if (outcome.uploaded > 0) {
    std::string text;
    for (const auto& h : order) text += h + "\n";
    (void)io::write_file_atomic(hashes_path, text);
  }
  return outcome;
}

}  // namespace vxr_core::project
