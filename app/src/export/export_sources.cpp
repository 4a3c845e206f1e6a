// The default row source of the network export: the project store and the local clock.
#include "export/export_project.h"

// The project store is built alongside the exports; until its reader is part of the build the
// network export answers an existing project with no rows under its id.
#if __has_include("project/result_table.h") && __has_include("project/project_list.h")
#define KARDELO_EXPORT_HAS_STORE 1
#include "project/project_list.h"
#include "project/result_table.h"
#endif

namespace zelvor_app::exports {

ExportSources default_export_sources() {
  ExportSources s;
#ifdef KARDELO_EXPORT_HAS_STORE
  s.read_rows = [](const std::filesystem::path& projects_dir, const std::string& id) {
    return vxr_core::project::read_project_rows(projects_dir, id);
  };
  s.listed_name = [](const std::filesystem::path& projects_dir,
                     const std::string& id) -> std::optional<std::string> {
    for (const auto& info : vxr_core::project::read_project_list(projects_dir))
      if (info.id == id) return info.name;
    return std::nullopt;
  };
#else
  s.read_rows = [](const std::filesystem::path&, const std::string&) {
    return std::vector<vxr_core::project::ResultRow>{};
  };
  s.listed_name = [](const std::filesystem::path&, const std::string&) { return std::optional<std::string>{}; };
#endif
  s.now_text = local_time_text;
  return s;
}

}  // namespace zelvor_app::exports
