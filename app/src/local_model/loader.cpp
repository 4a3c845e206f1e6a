/*
 * Turns a catalogue id into a loaded model handle. load_local_model first checks the catalogue and
 * the manifest on disk, then picks the two files, and only then calls the loader, so a model whose
 * status is not Downloaded never reaches it. The refusals before that call are silent; a failed
 * load is logged.
 */
#include "local_model/loader.h"

#include "common/log.h"
#include "local_model/catalogue.h"
#include "local_model/manifest.h"

namespace zelvor_app {

LocalModelLoader unavailable_model_loader() {
  return [](const LocalModelFiles&) -> vxr_core::Result<std::shared_ptr<LocalModel>> {
    return vxr_core::Error{"API error: model load: no local inference backend in this build"};
  };
}

std::shared_ptr<LocalModel> load_local_model(const LocalModelLoader& loader, const std::filesystem::path& models_dir,
                                             const std::string& model_id) {
  const LocalModelSpec* spec = find_catalogue_model(model_id);
  if (!spec) return nullptr;
  if (model_status(models_dir, model_id).kind != ModelStatus::Kind::Downloaded) return nullptr;
  const ModelFileSpec* weights = nullptr;
  const ModelFileSpec* projector = nullptr;
  for (const auto& file : spec->files) {
    // The file name alone tells the two kinds apart, and the first of each wins: from "a.gguf",
    // "mmproj-a.gguf" and "b.gguf" the weights are "a.gguf" and the last is ignored.
    const bool is_projector = file.file_name.find("mmproj") != std::string::npos;
    if (is_projector && !projector) projector = &file;
    if (!is_projector && !weights) weights = &file;
  }
  if (!weights || !projector) return nullptr;

  LocalModelFiles files{model_id, model_file_path(models_dir, model_id, weights->file_name),
                        model_file_path(models_dir, model_id, projector->file_name)};
  auto loaded = loader ? loader(files) : unavailable_model_loader()(files);
  if (loaded.ok() && *loaded) return std::move(loaded).value();
  const std::string reason = loaded.ok() ? "API error: model load: the loader returned no model" : loaded.message();
  vxr_core::log_error("failed to load local model %s: %s", model_id.c_str(), reason.c_str());
  return nullptr;
}

}  // namespace zelvor_app
