/*
 * Builds the project list from the disk alone: each folder with a data.csv becomes one
 * ProjectInfo, and the newest change comes first. read_project_list picks the folders, and
 * read_project_info joins the name and creation time from meta.txt, the later modification time of
 * the two files and the number of rows. Times pass through format_rfc3339 as local text, and the
 * list is sorted by that text.
 */
#include "project/project_list.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "common/file_pieces.h"
#include "project/project_folders.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

nlohmann::ordered_json project_info_json(const ProjectInfo& info) {
  nlohmann::ordered_json j;
  j["id"] = info.id;
  j["name"] = info.name;
  j["created_at"] = info.created_at;
  j["updated_at"] = info.updated_at;
  j["record_count"] = info.record_count;
  return j;
}

namespace {

// Expects nanos from 0 to 999999999 and prints the shortest of 3, 6 or 9 digits that loses
// nothing: 120000000 gives ".120", 1500000 gives ".001500", and 0 gives no fraction.
std::string format_rfc3339(std::time_t secs, long nanos) {
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char base[32];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = base;
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03ld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06ld", nanos / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09ld", nanos);
    }
    out += frac;
  }
  long off = tm.tm_gmtoff;
  const char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so hours and minutes both come out positive: -12600
  // gives "-03:30".
  if (off < 0) off = -off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + zone;
}

// Writes `out` only when the file can be examined; the caller must check the result before using
// the time.
std::optional<std::string> modified_text(const fs::path& p, struct timespec* out) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  *out = st.st_mtim;
  return format_rfc3339(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool later_or_equal(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

}  // namespace

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000LL;
  long long rem = ns % 1000000000LL;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 ns becomes
  // second -1 and 999999999 ns.
  if (rem < 0) {
    rem += 1000000000LL;
    --secs;
  }
  return format_rfc3339(static_cast<std::time_t>(secs), static_cast<long>(rem));
}

std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = lf + 1;
  }
  return lines;
}

fs::path meta_path(const fs::path& projects_dir, std::string_view id) {
  return projects_dir / fs::path(std::string(id)) / "meta.txt";
}

ProjectInfo read_project_info(const fs::path& folder, const std::string& id) {
  ProjectInfo info;
  info.id = id;
  // The id stands in as the name when meta.txt is missing, unreadable, not UTF-8 or empty; an
  // empty first line does replace it.
  info.name = id;
  const fs::path meta = folder / "meta.txt";
  const fs::path data = folder / "data.csv";
  struct stat st {};
  if (::stat(meta.c_str(), &st) == 0) {
    std::string text;
    if (auto content = read_encrypted(meta); content.ok() && vxr_core::text::is_valid_utf8(*content)) {
      text = std::move(*content);
    }
    const auto lines = text_lines(text);
    if (!lines.empty()) info.name = lines[0];
    if (lines.size() > 1) info.created_at = lines[1];
  }
  timespec meta_time{}, data_time{};
  auto meta_text = modified_text(meta, &meta_time);
  auto data_text = modified_text(data, &data_time);
  if (meta_text && data_text) {
    // The times are compared as numbers, not as text; on a tie data.csv wins.
    info.updated_at = later_or_equal(data_time, meta_time) ? *data_text : *meta_text;
  } else if (data_text) {
    info.updated_at = *data_text;
  } else if (meta_text) {
    info.updated_at = *meta_text;
  } else {
    info.updated_at = info.created_at;
  }
  // An unreadable table leaves the count at its initial value, and the project is still listed.
  if (auto content = read_encrypted(data); content.ok()) info.record_count = rows_from_csv(*content).size();
  return info;
}

std::vector<ProjectInfo> read_project_list(const fs::path& projects_dir) {
  std::vector<ProjectInfo> list;
  // An entry that cannot be listed is skipped; the rest of the list still comes.
  for (const auto& name : io::list_folder(projects_dir)) {
    if (is_unfinished_project_name(name)) continue;
    const fs::path folder = projects_dir / name;
    struct stat st {};
    if (::stat((folder / "data.csv").c_str(), &st) != 0) continue;
    // The path keeps the raw folder name so the files can be opened; only the id shown is made
    // valid UTF-8.
    list.push_back(read_project_info(folder, vxr_core::text::sanitize_utf8(name)));
  }
  // Equal texts keep the order in which the folder was listed.
  std::stable_sort(list.begin(), list.end(),
                   [](const ProjectInfo& a, const ProjectInfo& b) { return a.updated_at > b.updated_at; });
  return list;
}

}  // namespace vxr_core::project
