// The reply of the command get_system_info: the operating system, the architecture, the
// program's version and the compute devices that ggml's backend registry lists.
#pragma once

#include <string>

#include "lib/json.h"

namespace zelvor_app::inference {

// "CPU", "GPU", "IntegratedGPU", "Accelerator" for ggml device types 0 to 3, "Other" for any
// other value. Pure.
std::string device_kind(int ggml_device_type);

// {os, arch, version, accelerator, devices}: os "linux", the architecture the program was built
// for, the program's version, the first device whose kind is not "CPU" (null when none) and
// every device in the registry's order. Starts the backend when it is not started yet; a failed
// start is logged and answers no devices. Never fails; thread-safe.
Json system_info();

}  // namespace zelvor_app::inference
