// Commands with short bodies that belong to the dispatcher itself: run status and the
// local-model catalogue and selection.
#include <cstdio>

#include "lib/commands.h"
#include "local_model/manifest.h"
#include "project/project_id.h"

namespace zelvor_app {

namespace {

namespace fs = std::filesystem;

Json job_status_json(const JobStatus& s) {
  Json j;
  j["total"] = s.total;
  j["preprocessed"] = s.preprocessed;
  j["processed"] = s.processed;
  j["skipped"] = s.skipped;
  j["failed"] = s.failed;
  j["status"] = s.status;
  return j;
}

JobStatus idle_status() {
  JobStatus s;
  s.status = "idle";
  return s;
}

Json local_model_info(const char* id, const char* name, const char* quantization, const char* engine,
                      const char* description, std::uint64_t size, unsigned min_ram_gb, unsigned files,
                      const ModelStatus& state, bool bundled) {
  Json j;
  j["id"] = id;
  j["name"] = name;
  j["quantization"] = quantization;
  j["engine"] = engine;
  j["description"] = description;
  j["total_size_bytes"] = size;
  j["min_ram_gb"] = min_ram_gb;
  j["file_count"] = files;
  j["state"] = model_status_json(state);
  j["bundled"] = bundled;
  return j;
}

}  // namespace

void register_dispatcher_commands(CommandTable& table) {
  table.add({.name = "get_status",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = job_status_json(idle_status()),
             .body = [](CommandCall& c) {
               const std::string& id = c.args.text("projectId");
               if (!vxr_core::project::is_valid_project_id(id)) return Reply::success(job_status_json(idle_status()));
               JobStatus status = idle_status();
               {
                 auto jobs = c.state->jobs.lock();
                 auto it = jobs->find(id);
                 if (it != jobs->end()) status = it->second;
               }
               return Reply::success(job_status_json(status));
             }});

  table.add({.name = "list_local_models", .uses_state = true, .body = [](CommandCall& c) {
               Json list = Json::array();
               list.push_back(local_model_info(BUILTIN_ENGINE_ID, "PP-OCRv6（內建）", "FP16", "ONNX",
                                               "內建台胞證／護照辨識引擎，開箱即用、無需下載。", 69000000, 1, 3,
                                               ModelStatus{ModelStatus::Kind::Downloaded, {}}, true));
               list.push_back(local_model_info(
                   UPGRADE_MODEL_ID, "Qwen3-VL-2B-Instruct", "Q8_0", "GGUF",
                   "Lightweight instruction-following VLM (2B). Smallest Qwen3 vision model.", 2279480352ULL, 4, 2,
                   model_status(c.state->models_dir, UPGRADE_MODEL_ID), false));
               return Reply::success(std::move(list));
             }});

  table.add({.name = "delete_local_model",
             .params = {{"modelId", ArgKind::Text}},
             .uses_state = true,
             .body = [](CommandCall& c) {
               if (c.args.text("modelId") != UPGRADE_MODEL_ID) return Reply::failure("Model not found");
               std::shared_ptr<LocalModel> released;
               {
                 auto slot = c.state->loaded_model.lock();
                 released = std::move(*slot);
                 slot->reset();
               }
               released.reset();  // the model is freed here when this was its last holder
               const fs::path dir = model_dir(c.state->models_dir, UPGRADE_MODEL_ID);
               std::error_code ec;
               if (fs::exists(dir, ec)) {
                 fs::remove_all(dir, ec);
                 if (ec) return Reply::failure(ec.message());
               }
               return reply_from(set_model_status(c.state->models_dir, UPGRADE_MODEL_ID, ModelStatus{}));
             }});

  table.add({.name = "deactivate_local_model", .uses_state = true, .body = [](CommandCall& c) {
               std::shared_ptr<LocalModel> released;
               {
                 auto slot = c.state->loaded_model.lock();
                 released = std::move(*slot);
                 slot->reset();
                 persist_active_local_model(*c.state, std::nullopt);
               }
               return Reply::success(nullptr);
             }});

  table.add({.name = "is_local_model_active", .uses_state = true, .body = [](CommandCall&) {
               return Reply::success(true);
             }});

  table.add({.name = "get_active_local_model_id", .uses_state = true, .body = [](CommandCall& c) {
               const bool loaded = c.state->loaded_model.snapshot() != nullptr;
               const auto active = c.state->vlm_config.snapshot().active_local_model;
               if (loaded && active && *active != BUILTIN_ENGINE_ID) return Reply::success(*active);
               return Reply::success(BUILTIN_ENGINE_ID);
             }});
}

}  // namespace zelvor_app
