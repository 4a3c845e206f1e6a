/*
 * Builds a JSON report on the platform, the program version and the compute devices. The backend
 * has to come up before devices are listed; if it fails, the error is logged and the report still
 * goes out with an empty device list. The accelerator is then chosen from the finished list.
 */
#include "inference/system_info.h"

#include <variant>

#include "common/log.h"
#include "inference/backend.h"
#include "inference/llama_binding.h"
#include "text/unicode.h"

namespace zelvor_app::inference {

namespace {

#if defined(__x86_64__)
constexpr const char* ARCH = "x86_64";
#elif defined(__aarch64__)
constexpr const char* ARCH = "aarch64";
#else
constexpr const char* ARCH = "unknown";
#endif

std::string library_text(const std::optional<std::string>& text) {
  return text ? vxr_core::text::sanitize_utf8(*text) : std::string();
}

}  // namespace

std::string device_kind(int ggml_device_type) {
  switch (ggml_device_type) {
    case 0:
      return "CPU";
    case 1:
      return "GPU";
    case 2:
      return "IntegratedGPU";
    case 3:
      return "Accelerator";
    // "Other" is not "CPU", so system_info can pick such a device as the accelerator too.
    default:
      return "Other";
  }
}

Json system_info() {
  Json devices = Json::array();
  auto backend = init_llama_backend();
  if (auto* error = std::get_if<EngineError>(&backend)) {
    vxr_core::log_error("get_system_info: backend init failed, no devices: %s", error->display().c_str());
  } else {
    backend = EngineError{};  // the holder keeps the backend alive; this handle is not needed
    for (const llama::DeviceRecord& record : llama::list_devices()) {
      Json device = Json::object();
      device["name"] = library_text(record.name);
      device["description"] = library_text(record.description);
      device["kind"] = device_kind(record.type);
      device["memory_total"] = record.memory_total;
      devices.push_back(std::move(device));
    }
  }
  // Stays JSON null when the list is empty or holds only CPUs.
  Json accelerator = nullptr;
  for (const Json& device : devices) {
    if (device["kind"] != "CPU") {
      // The first match wins, so list order decides: CPU, IntegratedGPU, GPU gives the
      // IntegratedGPU. It is copied, so the device also stays in the list.
      accelerator = device;
      break;
    }
  }
  Json info = Json::object();
  info["os"] = "linux";
  info["arch"] = ARCH;
  info["version"] = KARDELO_VERSION;
  info["accelerator"] = std::move(accelerator);
  info["devices"] = std::move(devices);
  return info;
}

}  // namespace zelvor_app::inference
