#include "export/export_folder.h"

#include <string>

#include "common/atomic_file.h"
#include "common/log.h"

namespace zelvor_app::exports {

namespace fs = std::filesystem;

namespace {

// The recorded folder, or an empty path when none is on record or the record is not an
// absolute path.
fs::path recorded_folder(const fs::path& data_dir) {
  auto text = vxr_core::io::read_file(data_dir / LAST_EXPORT_FOLDER_NAME);
  if (!text.ok() || text->empty() || text->front() != '/' || text->find('\0') != std::string::npos) return {};
  return fs::path(*text);
}

}  // namespace

void remember_export_folder(const fs::path& data_dir, const fs::path& save_path) {
  if (data_dir.empty() || !save_path.is_absolute()) return;
  const fs::path folder = save_path.parent_path();
  if (recorded_folder(data_dir) == folder) return;
  if (auto st = vxr_core::io::write_file_atomic(data_dir / LAST_EXPORT_FOLDER_NAME, folder.native()); !st.ok()) {
    vxr_core::log_warn("cannot record the export folder: %s", st.message().c_str());
  }
}

std::size_t clear_last_export_folder(const fs::path& data_dir) {
  const fs::path folder = recorded_folder(data_dir);
  if (folder.empty()) return 0;
  return vxr_core::io::remove_abandoned_temp_files(folder);
}

}  // namespace zelvor_app::exports
