#include "project/project_folders.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "project/project_lock.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

Clock system_clock_source() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string make_project_id(std::chrono::system_clock::time_point t, const std::array<std::uint8_t, 16>& random) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  return std::string(stamp) + "_" + uuid_v4_text(random).substr(0, 6);
}

Result<ProjectInfo> create_project_folder(const fs::path& projects_dir, const std::string& name, const Clock& clock,
                                          const RandomSource& random) {
  const auto now = clock();
  std::error_code ec;
  fs::create_directories(projects_dir, ec);
  if (ec) return Error{os_error_text(ec.value()), ec.value()};

  std::string id;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 64) return Error{"no free project id after 64 draws in " + projects_dir.string()};
    id = make_project_id(now, random());
    if (::mkdir((projects_dir / id).c_str(), 0700) == 0) break;
    if (errno != EEXIST) return Error{os_error_text(errno), errno};
  }
  const fs::path folder = projects_dir / id;
  if (::mkdir((folder / "images").c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error_text(errno), errno};
  if (auto w = write_encrypted(folder / "data.csv", rows_to_csv({})); !w.ok()) return w.error();
  const std::string created_at = rfc3339_local(now);
  if (auto w = write_encrypted(folder / "meta.txt", name + "\n" + created_at); !w.ok()) return w.error();

  ProjectInfo info;
  info.id = id;
  info.name = name;
  info.created_at = created_at;
  info.updated_at = created_at;
  info.record_count = 0;
  return info;
}

bool rename_project_meta(const fs::path& projects_dir, std::string_view id, const std::string& name) {
  auto guard = project_lock(projects_dir, id);
  const fs::path meta = meta_path(projects_dir, id);
  struct stat st {};
  if (::stat(meta.c_str(), &st) != 0) return false;
  std::string text;
  if (auto content = read_encrypted(meta); content.ok() && vxr_core::text::is_valid_utf8(*content)) {
    text = std::move(*content);
  }
  std::string created_at;
  if (const auto lf = text.find('\n'); lf != std::string::npos) {
    const auto next = text.find('\n', lf + 1);
    if (next == std::string::npos) {
      created_at = text.substr(lf + 1);
    } else {
      created_at = text.substr(lf + 1, next - lf - 1);
      if (!created_at.empty() && created_at.back() == '\r') created_at.pop_back();
    }
  }
  return write_encrypted(meta, name + "\n" + created_at).ok();
}

bool remove_project_folder(const fs::path& projects_dir, std::string_view id) {
  auto guard = project_lock(projects_dir, id);
  const fs::path folder = projects_dir / fs::path(std::string(id));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return !ec;
}

}  // namespace vxr_core::project
