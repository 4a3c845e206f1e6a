// Importing a batch of photos into a project: each new photo is stored scrambled in `images`
// under a fresh random name ("xxxxxxxx.<ext>", created exclusively, drawn again on a clash), and a
// photo whose SHA-256 is already listed in images/.hashes (or earlier in the batch) is skipped.
// The whole batch runs under the project lock and .hashes is re-read under it, so concurrent
// imports, deletions and runs of one project never lose a hash. A photo whose write fails keeps
// no hash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "project/random_source.h"

namespace vxr_core::project {

// Why a photo of a batch was neither stored nor skipped as a duplicate.
enum class PhotoRefusal {
  Unreadable,  // its bytes could not be had (the fetcher says why, to its own caller)
  Empty,       // it holds no bytes
  NotStored,   // its write failed (logged as an error with the cause)
};

struct RefusedPhoto {
  std::size_t index = 0;  // its place in the batch, from 0
  PhotoRefusal why = PhotoRefusal::Unreadable;
};

struct UploadOutcome {
  std::uint64_t uploaded = 0;
  std::uint64_t skipped = 0;
  std::vector<RefusedPhoto> refused;  // in batch order
};

// One photo of a batch: the extension of its stored name, and its bytes, fetched when the batch
// reaches it (none when they cannot be had; the photo then counts nowhere).
struct PendingPhoto {
  std::string extension;
  std::function<std::optional<std::string>()> bytes;
};

// The extension of a desktop path: the text after the last "." of the file name, unchanged; "jpg"
// when the name has no "." other than a first character, or cannot be read as UTF-8.
std::string desktop_extension(const std::filesystem::path& path);

// The extension of a LAN upload: white space trimmed, leading dots removed, ASCII lowered; kept
// when "jpg", "jpeg" or "png", else "jpg".
std::string lan_extension(std::string_view given);

// The hash lines of a .hashes text: split at LF, a CR before LF dropped, empty lines ignored.
std::vector<std::string> hash_lines(std::string_view text);

// Whether `name` has the form of the names the store gives photos: eight lower-case hexadecimal
// digits, ".", and an extension (possibly empty) without ".", "/", "\\", ":" or NUL that is valid
// UTF-8. The store's own files (.hashes, working images "<stem>.pp.jpg" and "<stem>.tmp.jpg",
// temporary files) never have it. Pure.
bool is_stored_photo_name(std::string_view name);

// Whether `name` can be a photo of the project as the pages ask for one: not empty, not a dot
// file (the store's own .hashes, .skipped, markers and temporary files) and not a working image
// ("*.pp.jpg", "*.tmp.jpg", in any case). Any extension passes, as a desktop import keeps the
// photo's own. Says nothing of "/", "\\" or ".." (is_valid_project_id does). Pure.
bool is_project_photo_name(std::string_view name);

// The marker an import keeps in `images` while it stores photos whose hashes are not yet in
// .hashes; found by the next import, it makes that import hash the stored photos again.
inline constexpr const char* IMPORT_MARKER_NAME = ".import-pending";

// <projects_dir>/<id>/images
std::filesystem::path images_dir(const std::filesystem::path& projects_dir, std::string_view project_id);

// Imports `photos` in order into project `project_id` (already checked with
// is_valid_project_id). Errors: "Project not found" when nothing exists at the project folder or
// it cannot be examined; the operating system's error text when `images` cannot be created. A
// failed photo write is logged as an error ("write_encrypted failed for <path>: <err>")
// and the batch goes on. Photos neither stored nor skipped are listed in `refused` with the
// reason; the caller, who knows their names, logs the unreadable and empty ones. .hashes is rewritten (atomically, plain) only when a photo was stored or
// a stored photo's hash was missing from it; a failure to rewrite it is one warning line (the
// photos stay stored and are found again as below).
//
// Stored photos whose hashes never reached .hashes (an import ended by a crash or kill between
// storing a photo and recording it) are found before the duplicate check: when the import
// marker is present, or when the folder holds more stored photos than .hashes has hashes (at
// most once per process for an unchanged count), every stored photo is read and hashed and the
// missing hashes are recorded. The marker is written (atomically) before the first photo of a
// batch is stored and removed once .hashes holds every hash.
// Holds project_lock for the whole batch. Thread-safe.
Result<UploadOutcome> import_photos(const std::filesystem::path& projects_dir, std::string_view project_id,
                                    std::vector<PendingPhoto> photos, const RandomSource& random);

}  // namespace vxr_core::project
