// The default row source of the network export: the project store and the local clock.
#include "export/export_project.h"

namespace zelvor_app::exports {

ExportSources default_export_sources() {
  ExportSources s;
  // Interim until the project store is wired in: no rows and no listed name.
  s.read_rows = [](const std::filesystem::path&, const std::string&) {
    return std::vector<vxr_core::project::ResultRow>{};
  };
  s.listed_name = [](const std::filesystem::path&, const std::string&) { return std::optional<std::string>{}; };
  s.now_text = local_time_text;
  return s;
}

}  // namespace zelvor_app::exports
