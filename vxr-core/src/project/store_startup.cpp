/*
 * Prepares the data folder at start-up: it takes an exclusive lock, decides whether the given key
 * fits the existing projects, and sweeps out leftovers. The lock must come first, because the
 * sweep deletes temporary files by the form of their names alone and would also take those of
 * another running process. The key is compared with a recorded digest or, when there is none yet,
 * tried on the project tables themselves.
 */
#include "project/store_startup.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/file_pieces.h"
#include "common/log.h"
#include "project/project_folders.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "text/ascii.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

namespace {

// The text the check value is made from; a new form of check would change the prefix of the
// stored line too.
constexpr std::string_view KEY_CHECK_CONTEXT = "Kardelo project file key check v1";
// The closing space belongs to the prefix, so a stored line is 5 + 64 = 69 characters before its
// line end.
constexpr std::string_view KEY_CHECK_PREFIX = "kcv1 ";

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The message ends by saying that no file was changed, so it may only be returned before anything
// is written.
std::string refused_key_text(const fs::path& data_dir, bool key_is_set) {
  return std::string("專案檔案金鑰不符：") + PROJECT_FILE_KEY_ENV +
         (key_is_set ? " 的值" : " 未設定（使用內建金鑰），") + "與資料夾 " + data_dir.string() +
         " 中的專案寫入時所用的金鑰不同。請將 " + PROJECT_FILE_KEY_ENV + " 設回原本的值後再啟動；所有檔案均未變更。";
}

// Whether some non-empty data.csv of the projects reads as a result table under `key`, and
// whether any non-empty one was found at all.
struct TableProbe {
  bool any_table = false;
  bool one_reads = false;
};

TableProbe probe_tables(const fs::path& projects_dir, const ProjectFileKey& key) {
  TableProbe probe;
  for (const auto& name : io::list_folder(projects_dir)) {
    if (is_unfinished_project_name(name)) continue;
    auto content = read_plain_file(projects_dir / name / "data.csv");
    // A missing, unreadable or empty table says nothing about the key, so it counts neither for
    // nor against it.
    if (!content.ok() || content->empty()) continue;
    std::string plain = *content;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      // XOR undoes itself, so applying the key again restores the text; with a 32-byte key, byte
      // 33 uses key byte 1. The raw file is read and unscrambled here so that the key passed in is
      // the one tested.
      plain[i] = static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^ key[i % key.size()]);
    }
    if (plain.find_first_not_of("\r\n") == std::string::npos) continue;
    probe.any_table = true;
    if (is_result_header(plain)) {
      probe.one_reads = true;
      // One readable table settles the question, so the remaining projects are not read.
      break;
    }
  }
  return probe;
}

// Removes the regular file `path` (never following a link); a failure is one warning line.
bool remove_file(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, so links and folders are left alone. These and vanished files
  // give false without a warning.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::unlink(path.c_str()) == 0) return true;
  log_warn("cannot remove leftover file %s: %s", path.c_str(), os_error_text(errno).c_str());
  return false;
}

// A symbolic link to a folder answers false, which keeps the sweep from following it out of the
// projects folder.
bool is_real_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::size_t remove_temp_files(const fs::path& dir, bool working_copies) {
  std::size_t removed = 0;
  for (const auto& name : io::list_folder(dir)) {
    const bool working_copy = working_copies && text::ascii_lower(name).ends_with(".tmp.jpg");
    if ((is_store_temp_name(name) || working_copy) && remove_file(dir / name)) ++removed;
  }
  return removed;
}

}  // namespace

DataFolderLock::~DataFolderLock() {
  // Closing the descriptor is what gives up the flock; the lock file itself stays in place.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<DataFolderLock>> lock_data_folder(const fs::path& data_dir) {
  const fs::path path = data_dir / DATA_FOLDER_LOCK_NAME;
  // O_NOFOLLOW makes the open fail when the lock file name is a symbolic link. O_CLOEXEC keeps a
  // program started from this one from inheriting the descriptor and holding the lock after this
  // process has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int err = errno;
    return Error{"cannot open " + path.string() + ": " + os_error_text(err), err};
  }
  // The object owns the descriptor before the lock is tried, so each error return below closes it.
  auto lock = std::make_unique<DataFolderLock>(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) {
      return Error{"Kardelo 已經在使用資料夾 " + data_dir.string() + "（另一個 Kardelo 正在執行）。請先關閉它再啟動。",
                   err};
    }
    return Error{"cannot lock " + path.string() + ": " + os_error_text(err), err};
  }
  return lock;
}

std::string key_check_value(const ProjectFileKey& key) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(KEY_CHECK_CONTEXT.data()),
                     KEY_CHECK_CONTEXT.size(), key.data(), key.size());
  return text::hex_encode(out, sizeof out);
}

Status check_project_file_key(const fs::path& data_dir, const fs::path& projects_dir, const ProjectFileKey& key,
                              bool key_is_set) {
  const fs::path check_path = data_dir / KEY_CHECK_NAME;
  const std::string expected = key_check_value(key);
  auto stored = read_plain_file(check_path);
  if (stored.ok()) {
    std::string_view line = *stored;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The exact length is checked first because the comparison below reads 64 bytes from both
    // sides.
    if (!line.starts_with(KEY_CHECK_PREFIX) || line.size() != KEY_CHECK_PREFIX.size() + 64) {
      return Error{"無法讀取金鑰檢查值 " + check_path.string() + "：內容不是檢查值。"};
    }
    line.remove_prefix(KEY_CHECK_PREFIX.size());
    if (sodium_memcmp(line.data(), expected.data(), expected.size()) != 0) {
      return Error{refused_key_text(data_dir, key_is_set)};
    }
    return {};
  }
  // Only a missing file counts as first use. Going on after another read error could replace a
  // valid check value with one made from a different key.
  if (stored.error().code != ENOENT) {
    return Error{"無法讀取金鑰檢查值 " + check_path.string() + "：" + stored.message(), stored.error().code};
  }
  // First use of the check: the projects already there decide whether the key is theirs.
  const TableProbe probe = probe_tables(projects_dir, key);
  if (probe.any_table && !probe.one_reads) return Error{refused_key_text(data_dir, key_is_set)};
  // If this write fails, start-up goes on and the next start probes the tables again.
  if (auto w = io::write_file_atomic(check_path, std::string(KEY_CHECK_PREFIX) + expected + "\n"); !w.ok()) {
    log_warn("cannot record the project file key check: %s", w.message().c_str());
  }
  return {};
}

bool is_store_temp_name(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  // In ".data.csv.tmp.4711" the marker is found at index 9 and the digits start at 14. An index
  // above 1 requires at least one character between the leading dot and the marker, so "..tmp.12"
  // is not matched here.
  if (const auto dot = name.rfind(".tmp."); dot != std::string_view::npos && dot > 1) {
    if (all_digits(name.substr(dot + 5))) return true;
  }
  return io::is_writer_temp_name(name);
}

std::size_t remove_store_leftovers(const fs::path& data_dir, const fs::path& projects_dir) {
  std::size_t removed = remove_temp_files(data_dir, false);
  for (const auto& name : io::list_folder(projects_dir)) {
    const fs::path entry = projects_dir / name;
    if (!is_real_folder(entry)) continue;
    if (is_unfinished_project_name(name)) {
      std::error_code ec;
      fs::remove_all(entry, ec);
      if (ec) {
        log_warn("cannot remove unfinished project folder %s: %s", entry.c_str(), ec.message().c_str());
      } else {
        // A removed project folder counts as one entry, however many files it held.
        ++removed;
      }
      continue;
    }
    removed += remove_temp_files(entry, false);
    // Working copies are looked for only in images folders; elsewhere a name ending in ".tmp.jpg"
    // is kept unless it has a writer's temporary form.
    if (is_real_folder(entry / "images")) removed += remove_temp_files(entry / "images", true);
  }
  return removed;
}

}  // namespace vxr_core::project
