// The default row source of the network export: the project store and the local clock.
#include "export/export_project.h"
#include "project/project_list.h"
#include "project/result_table.h"

namespace zelvor_app::exports {

ExportSources default_export_sources() {
  ExportSources s;
  s.read_rows = [](const std::filesystem::path& projects_dir, const std::string& id) {
    return vxr_core::project::read_project_rows(projects_dir, id);
  };
  s.listed_name = [](const std::filesystem::path& projects_dir, const std::string& id) -> std::optional<std::string> {
    for (const auto& info : vxr_core::project::read_project_list(projects_dir))
      if (info.id == id) return info.name;
    return std::nullopt;
  };
  s.now_text = local_time_text;
  return s;
}

}  // namespace zelvor_app::exports
