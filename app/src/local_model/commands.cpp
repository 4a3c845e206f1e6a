// The local-model commands of the settings page: the model list, the download, activation and
// deactivation, deletion, and the escalation switch. They fill and empty AppState::loaded_model
// and keep AppState::vlm_config and vlm_config.json in step.
//
// Locks: a model loads with no lock held; where `loaded_model` and `vlm_config` are held together
// `loaded_model` comes first; `delete_local_model` holds `downloads` while it takes
// `loaded_model`, and nothing takes them the other way round. A model taken out of the slot is
// released after the slot's lock is let go, so freeing it never blocks another command.
#include "local_model/commands.h"

#include "local_model/catalogue.h"
#include "local_model/download.h"
#include "local_model/loader.h"
#include "local_model/manifest.h"
#include "local_model/settings.h"

namespace zelvor_app {

namespace {

namespace fs = std::filesystem;

constexpr const char* DELETE_WHILE_DOWNLOADING_TEXT = "此模型正在下載中，請等待下載完成後再刪除";

// The list entry of the built-in engine, which is always present.
Json builtin_engine_info() {
  Json j;
  j["id"] = BUILTIN_ENGINE_ID;
  j["name"] = "PP-OCRv6（內建）";
  j["quantization"] = "FP16";
  j["engine"] = "ONNX";
  j["description"] = "內建台胞證／護照辨識引擎，開箱即用、無需下載。";
  j["total_size_bytes"] = 69000000;
  j["min_ram_gb"] = 1;
  j["file_count"] = 3;
  j["state"] = model_status_json(ModelStatus::downloaded());
  j["bundled"] = true;
  return j;
}

Json catalogue_model_info(const LocalModelSpec& spec, const ModelStatus& state) {
  Json j;
  j["id"] = spec.id;
  j["name"] = spec.name;
  j["quantization"] = spec.quantization;
  j["engine"] = spec.engine;
  j["description"] = spec.description;
  j["total_size_bytes"] = spec.total_size_bytes;
  j["min_ram_gb"] = spec.min_ram_gb;
  j["file_count"] = spec.files.size();
  j["state"] = model_status_json(state);
  j["bundled"] = false;
  return j;
}

// Takes the model out of the slot; the caller releases it outside the lock.
std::shared_ptr<LocalModel> take_loaded_model(AppState& state) {
  auto slot = state.loaded_model.lock();
  std::shared_ptr<LocalModel> taken = std::move(*slot);
  slot->reset();
  return taken;
}

Reply activate(AppState& state, const std::string& id) {
  if (id == BUILTIN_ENGINE_ID) {
    auto released = take_loaded_model(state);
    persist_active_local_model(state, id);
    return Reply::success(nullptr);
  }
  if (!find_catalogue_model(id)) return Reply::failure("Model not found");
  if (model_status(state.models_dir, id).kind != ModelStatus::Kind::Downloaded) {
    return Reply::failure("Model not downloaded");
  }
  auto model = load_local_model(state.model_loader, state.models_dir, id);
  if (!model) return Reply::failure("Failed to load model into memory");
  std::shared_ptr<LocalModel> released;
  {
    auto slot = state.loaded_model.lock();
    released = std::exchange(*slot, std::move(model));
    persist_active_local_model(state, id);
  }
  return Reply::success(nullptr);
}

Reply deactivate(AppState& state) {
  std::shared_ptr<LocalModel> released;
  {
    auto slot = state.loaded_model.lock();
    released = std::move(*slot);
    slot->reset();
    persist_active_local_model(state, std::nullopt);
  }
  return Reply::success(nullptr);
}

Reply remove_model(AppState& state, const std::string& id) {
  if (!find_catalogue_model(id)) return Reply::failure("Model not found");
  // Held to the end: a download of this model cannot start while its folder is being removed.
  auto downloads = state.downloads.lock();
  if (downloads->count(id)) return Reply::failure(DELETE_WHILE_DOWNLOADING_TEXT);
  take_loaded_model(state).reset();
  const fs::path dir = model_dir(state.models_dir, id);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    fs::remove_all(dir, ec);
    if (ec) return Reply::failure(ec.message());
  }
  return reply_from(set_model_status(state.models_dir, id, ModelStatus::not_downloaded()));
}

Reply set_escalation(AppState& state, bool enabled) {
  persist_escalation_enabled(state, enabled);
  const auto active = state.vlm_config.snapshot().active_local_model;
  if (active && *active != BUILTIN_ENGINE_ID) return Reply::success(nullptr);  // the primary engine keeps its slot
  if (!enabled) {
    take_loaded_model(state).reset();
    return Reply::success(nullptr);
  }
  if (state.loaded_model.snapshot()) return Reply::success(nullptr);
  if (model_status(state.models_dir, UPGRADE_MODEL_ID).kind != ModelStatus::Kind::Downloaded) {
    return Reply::success(nullptr);
  }
  if (auto model = load_local_model(state.model_loader, state.models_dir, UPGRADE_MODEL_ID)) {
    std::shared_ptr<LocalModel> released;
    {
      auto slot = state.loaded_model.lock();
      released = std::exchange(*slot, std::move(model));
    }
  }
  return Reply::success(nullptr);
}

Reply active_model_id(AppState& state) {
  const bool loaded = state.loaded_model.snapshot() != nullptr;
  const auto active = state.vlm_config.snapshot().active_local_model;
  if (loaded && active && *active != BUILTIN_ENGINE_ID) return Reply::success(*active);
  return Reply::success(BUILTIN_ENGINE_ID);
}

}  // namespace

void register_local_model_commands(CommandTable& table) {
  table.add({.name = "list_local_models", .uses_state = true, .body = [](CommandCall& c) {
               Json list = Json::array();
               list.push_back(builtin_engine_info());
               for (const auto& spec : local_model_catalogue()) {
                 list.push_back(catalogue_model_info(spec, model_status(c.state->models_dir, spec.id)));
               }
               return Reply::success(std::move(list));
             }});

  table.add({.name = "start_model_download",
             .params = {{"modelId", ArgKind::Text}},
             .uses_state = true,
             .asynchronous = true,
             .body = [](CommandCall& c) {
               return reply_from(download_local_model(c.app, *c.state, c.args.text("modelId")));
             }});

  table.add({.name = "activate_local_model",
             .params = {{"modelId", ArgKind::Text}},
             .uses_state = true,
             .body = [](CommandCall& c) { return activate(*c.state, c.args.text("modelId")); }});

  table.add({.name = "deactivate_local_model", .uses_state = true, .body = [](CommandCall& c) {
               return deactivate(*c.state);
             }});

  table.add({.name = "delete_local_model",
             .params = {{"modelId", ArgKind::Text}},
             .uses_state = true,
             .body = [](CommandCall& c) { return remove_model(*c.state, c.args.text("modelId")); }});

  table.add(
      {.name = "is_local_model_active", .uses_state = true, .body = [](CommandCall&) { return Reply::success(true); }});

  table.add({.name = "get_active_local_model_id", .uses_state = true, .body = [](CommandCall& c) {
               return active_model_id(*c.state);
             }});

  table.add({.name = "set_escalation_enabled",
             .params = {{"enabled", ArgKind::Flag}},
             .uses_state = true,
             .body = [](CommandCall& c) { return set_escalation(*c.state, c.args.flag("enabled")); }});

  table.add({.name = "get_escalation_enabled", .uses_state = true, .body = [](CommandCall& c) {
               return Reply::success(c.state->vlm_config.snapshot().escalation_enabled);
             }});
}

}  // namespace zelvor_app
