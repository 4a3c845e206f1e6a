// What the store settles at start-up, before any command touches a project: one program per
// data folder (a lock held for the life of the process), the project-file key checked against
// the key the folder's projects were written under, and the leftovers of interrupted work
// removed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "project/file_key.h"

namespace vxr_core::project {

// The file in the data folder whose lock marks the folder as in use.
inline constexpr const char* DATA_FOLDER_LOCK_NAME = "instance.lock";

// The file in the data folder that holds the key check value: a keyed BLAKE2b of a fixed text
// under the project-file key. It tells whether a key is the one the projects were written under
// without holding the key (or anything from which the key could be worked out).
inline constexpr const char* KEY_CHECK_NAME = "project_key_check";

// Holds the data folder for this process: an exclusive flock(2) on DATA_FOLDER_LOCK_NAME, taken
// without waiting and released when the object goes (or the process ends). The descriptor is
// close-on-exec. Not copyable.
class DataFolderLock {
 public:
  // Owns `fd`, an open descriptor of the lock file (made by lock_data_folder).
  explicit DataFolderLock(int fd) : fd_(fd) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_;
};

// Takes the data folder lock (creating the lock file 0600 when missing). Errors: the folder is
// held by another process (code EWOULDBLOCK; the text tells the operator that Kardelo already
// runs on this data folder and names it), or the lock file cannot be opened or locked (the
// system's error text and the path). Thread-safe; two locks of one folder, even in one process,
// exclude each other.
Result<std::unique_ptr<DataFolderLock>> lock_data_folder(const std::filesystem::path& data_dir);

// The key check value of `key`: 64 lower-case hexadecimal digits. Pure.
std::string key_check_value(const ProjectFileKey& key);

// Checks that `key` is the key the projects under `projects_dir` were written with, and records
// its check value in `data_dir` on first use. With a check value on file, it must match. With
// none, every non-empty data.csv of the projects is unscrambled with `key`: when none of them
// reads as a result table (is_result_header) the key is refused; otherwise (or with no tables)
// the check value is written (atomically; a failure to write it is one warning line). Nothing
// else is written, and nothing at all when the key is refused. Errors: a refused key (the text
// names the setting VXR_PROJECT_FILE_KEY, says whether it is set, and names the data folder), or
// a check-value file that cannot be read or does not hold a check value (the text names it).
// Call with the data folder lock held, before any thread touches project files.
Status check_project_file_key(const std::filesystem::path& data_dir, const std::filesystem::path& projects_dir,
                              const ProjectFileKey& key, bool key_is_set);

// Removes what interrupted work of an earlier process left behind: projects being created
// (UNFINISHED_PROJECT_PREFIX folders of `projects_dir`); the store's temporary files
// (".<name>.tmp.<pid>" of the scrambled writer and ".<name>.tmp-<pid>-<n>-<n>" of the atomic
// writer) in `data_dir`, in each project folder and in its images folder; and the plain working
// copies "<stem>.tmp.jpg" of the images folders. Only regular files of exactly those forms (and
// those folders) are touched; a removal that fails is one warning line. Answers how many entries
// were removed. Call with the data folder lock held, before any command or run starts.
std::size_t remove_store_leftovers(const std::filesystem::path& data_dir, const std::filesystem::path& projects_dir);

// Whether `name` is a temporary file name of the scrambled writer (".<name>.tmp.<digits>") or of
// the atomic writer (".<name>.tmp-<digits>-<digits>-<digits>"). Pure.
bool is_store_temp_name(std::string_view name);

}  // namespace vxr_core::project
