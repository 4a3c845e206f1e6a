/*
 * Builds a data URL for a stored photo, preferring the plain working image to the scrambled
 * original. The id and the file name are checked before they become parts of a path. Whichever
 * file is chosen is read whole into memory and then encoded.
 */
#include "project/image_view.h"

#include <sodium.h>
#include <sys/stat.h>

#include <vector>

#include "project/photo_import.h"
#include "project/project_id.h"
#include "project/result_deletion.h"
#include "project/scrambled_store.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

std::string image_data_uri(std::string_view bytes, std::string_view subtype) {
  // The length includes the closing NUL: 3 bytes need 4 characters plus 1, so 5. That NUL is what
  // lets buf.data() be read as a C string below.
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::vector<char> buf(len);
  sodium_bin2base64(buf.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "data:image/" + std::string(subtype) + ";base64," + std::string(buf.data());
}

Result<std::string> image_data_url(const fs::path& projects_dir, std::string_view project_id,
                                   std::string_view filename) {
  // Only photos are shown: the images folder's dot files (.hashes, .skipped, temporary files)
  // and working copies are the store's own and are never answered.
  if (!is_valid_project_id(project_id) || !is_valid_project_id(filename) || !is_project_photo_name(filename)) {
    return Error{"Invalid path"};
  }
  const fs::path images = projects_dir / fs::path(std::string(project_id)) / "images";
  const fs::path working = images / working_image_name(filename, "pp.jpg");
  struct stat st {};
  // Asks only whether something is at the path. If it is there but cannot be read, that error is
  // returned; there is no fallback to the stored photo.
  if (::stat(working.c_str(), &st) == 0) {
    auto bytes = read_plain_file(working);
    if (!bytes.ok()) return bytes.error();
    return image_data_uri(*bytes, "jpg");
  }
  auto bytes = read_encrypted(images / fs::path(std::string(filename)));
  if (!bytes.ok()) return bytes.error();
  const auto dot = filename.rfind('.');
  // Takes the text after the last dot, so "a.b.PNG" gives "PNG". A dot in first place counts as no
  // extension.
  const std::string_view subtype = (dot == std::string_view::npos || dot == 0) ? "jpg" : filename.substr(dot + 1);
  return image_data_uri(*bytes, subtype);
}

}  // namespace vxr_core::project
