#include "project/project_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "common/file_pieces.h"
#include "common/log.h"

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
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  return std::string(stamp) + "_" + uuid_v4_text(random).substr(0, 6);
}

namespace {

// Moves the folder `from` to `to` unless something is at `to` already (EEXIST). File systems
// without RENAME_NOREPLACE get a check before a plain rename.
int rename_folder_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Removes a project folder that was being built; a failure is one warning line (start-up
// removes what is left).
void discard_unfinished(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) log_warn("cannot remove unfinished project folder %s: %s", folder.c_str(), ec.message().c_str());
}

}  // namespace

bool is_unfinished_project_name(std::string_view name) { return name.starts_with(UNFINISHED_PROJECT_PREFIX); }

bool project_name_fits(std::string_view name) { return text::count_code_points(name) <= MAX_PROJECT_NAME_CHARS; }

Result<ProjectInfo> create_project_folder(const fs::path& projects_dir, const std::string& name, const Clock& clock,
                                          const RandomSource& random) {
  if (!project_name_fits(name)) return Error{PROJECT_NAME_TOO_LONG};
  const auto now = clock();
  std::error_code ec;
  fs::create_directories(projects_dir, ec);
  if (ec) return Error{os_error_text(ec.value()), ec.value()};

  // The project is built under a name the list never shows and moved into place complete, so an
  // interruption never leaves a listed project without its name, or a half-made folder.
  auto draw = [&](int& attempt) -> Result<std::string> {
    for (; attempt < 64; ++attempt) {
      std::string id = make_project_id(now, random());
      struct stat st {};
      if (::lstat((projects_dir / id).c_str(), &st) != 0) return id;
    }
    return Error{"no free project id after 64 draws in " + projects_dir.string()};
  };
  int attempt = 0;
  std::string id;
  fs::path building;
  for (;;) {
    auto drawn = draw(attempt);
    if (!drawn.ok()) return drawn.error();
    id = *drawn;
    building = projects_dir / (std::string(UNFINISHED_PROJECT_PREFIX) + id);
    if (::mkdir(building.c_str(), 0700) == 0) break;
    if (errno != EEXIST) return Error{os_error_text(errno), errno};
    ++attempt;
  }
  if (::mkdir((building / "images").c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    discard_unfinished(building);
    return Error{os_error_text(err), err};
  }
  const std::string created_at = rfc3339_local(now);
  for (const auto& [file, content] : {std::pair<const char*, std::string>{"data.csv", rows_to_csv({})},
                                      std::pair<const char*, std::string>{"meta.txt", name + "\n" + created_at}}) {
    if (auto w = write_encrypted(building / file, content); !w.ok()) {
      discard_unfinished(building);
      return w.error();
    }
  }
  for (;;) {
    const int err = rename_folder_no_replace(building, projects_dir / id);
    if (err == 0) break;
    if (err != EEXIST) {
      discard_unfinished(building);
      return Error{os_error_text(err), err};
    }
    // Taken since the draw: draw again; the folder keeps its building name until it moves.
    ++attempt;
    auto drawn = draw(attempt);
    if (!drawn.ok()) {
      discard_unfinished(building);
      return drawn.error();
    }
    id = *drawn;
  }
  // The rename has made the project; a failed flush of the projects folder leaves it in place,
  // so it is reported as done, and the failure is logged.
  if (const int err = io::sync_folder(projects_dir)) {
    log_warn("cannot flush folder %s after creating project %s: %s", projects_dir.c_str(), id.c_str(),
             os_error_text(err).c_str());
  }

  ProjectInfo info;
  info.id = id;
  info.name = name;
  info.created_at = created_at;
  info.updated_at = created_at;
  info.record_count = 0;
  return info;
}

bool rename_project_meta(const fs::path& projects_dir, std::string_view id, const std::string& name) {
  if (!project_name_fits(name)) return false;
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
